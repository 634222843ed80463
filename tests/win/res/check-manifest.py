#!/usr/bin/env python3
"""Reads the program's manifest as Windows reads it: XML, each element in its namespace.

    check-manifest.py MANIFEST

Windows passes over an element in a namespace it does not know, so a DPI setting written in the
wrong namespace is no setting at all, however right its text looks. Expected: per-monitor v2
where Windows has it, system-wide awareness everywhere else (never per-monitor v1), run with the
caller's rights, common controls 6. Then each fault of the table below is planted in a copy of
the manifest and must be refused, so that the check is known to catch it.
"""
import sys
import xml.etree.ElementTree as ET

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# Where Windows reads each DPI element, and the value expected there.
DPI_AWARE = "{%s}dpiAware" % SETTINGS_2005
DPI_AWARENESS = "{%s}dpiAwareness" % SETTINGS_2016


def q(namespace, *names):
    return "/".join("{%s}%s" % (namespace, name) for name in names)


def problems(text):
    """What is wrong with the manifest `text`; empty when nothing is."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        return ["not well-formed XML: %s" % error]
    found = []
    if root.tag != "{%s}assembly" % ASM_V1:
        return ["the root is %s, not the assembly of %s" % (root.tag, ASM_V1)]
    settings = root.findall(q(ASM_V3, "application", "windowsSettings"))
    if len(settings) != 1:
        found.append("%d windowsSettings in %s's application, expected one" % (len(settings), ASM_V3))
    # A DPI element anywhere else (another namespace, another parent) is one Windows never reads.
    read = {id(e) for s in settings for e in s if e.tag in (DPI_AWARE, DPI_AWARENESS)}
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] in ("dpiAware", "dpiAwareness") and id(element) not in read:
            found.append("%s is not where Windows reads it" % element.tag)
    aware = [e for s in settings for e in s.findall(DPI_AWARE)]
    if len(aware) != 1:
        found.append("%d dpiAware in %s, expected one" % (len(aware), SETTINGS_2005))
    elif (aware[0].text or "").strip().lower() != "true":
        # "true/pm" and "per monitor" are per-monitor v1 on Windows 8.1.
        found.append("dpiAware is '%s', expected 'true' (system-wide)" % aware[0].text)
    awareness = [e for s in settings for e in s.findall(DPI_AWARENESS)]
    if len(awareness) != 1:
        found.append("%d dpiAwareness in %s, expected one" % (len(awareness), SETTINGS_2016))
    else:
        forms = [form.strip().lower() for form in (awareness[0].text or "").split(",")]
        if forms != ["permonitorv2", "system"]:
            found.append("dpiAwareness is '%s', expected 'PerMonitorV2, System'" % awareness[0].text)
    level = root.find(q(ASM_V3, "trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"))
    if level is None or level.get("level") != "asInvoker":
        found.append("no requestedExecutionLevel asInvoker in %s" % ASM_V3)
    controls = [a for a in root.findall(q(ASM_V1, "dependency", "dependentAssembly", "assemblyIdentity"))
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    if len(controls) != 1 or controls[0].get("version") != "6.0.0.0":
        found.append("no dependency on common controls 6.0.0.0 in %s" % ASM_V1)
    return found


# Faults a manifest has been seen or could be expected to carry: (what, text, replaced by).
PLANTED = [
    ("dpiAware in the 2016 namespace", 'dpiAware xmlns="%s"' % SETTINGS_2005, 'dpiAware xmlns="%s"' % SETTINGS_2016),
    ("dpiAwareness in the 2005 namespace", 'dpiAwareness xmlns="%s"' % SETTINGS_2016,
     'dpiAwareness xmlns="%s"' % SETTINGS_2005),
    ("application in the assembly's own namespace", '<application xmlns="%s">\n    <windowsSettings>' % ASM_V3,
     "<application>\n    <windowsSettings>"),
    ("per-monitor v1 on Windows 8.1 (true/pm)", ">true</dpiAware>", ">true/pm</dpiAware>"),
    ("per-monitor v1 on Windows 8.1 (per monitor)", ">true</dpiAware>", ">per monitor</dpiAware>"),
    ("per-monitor v1 as Windows 10 1607's fallback", ">PerMonitorV2, System<", ">PerMonitorV2, PerMonitor<"),
    ("no fallback for Windows 10 1607", ">PerMonitorV2, System<", ">PerMonitorV2<"),
    ("dpiAware left out", '<dpiAware xmlns="%s">true</dpiAware>' % SETTINGS_2005, ""),
    ("not well-formed", "</windowsSettings>", "</windowsSetting>"),
    ("runs as administrator", 'level="asInvoker"', 'level="requireAdministrator"'),
]


def main():
    if len(sys.argv) != 2:
        print("usage: check-manifest.py MANIFEST", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    failures = 0
    found = problems(text)
    for problem in found:
        print("FAILED: %s: %s" % (sys.argv[1], problem))
    failures += len(found)
    if not found:
        print("ok: %s as Windows reads it" % sys.argv[1])
    for what, old, new in PLANTED:
        if text.count(old) != 1:
            print("FAILED: planted fault '%s': '%s' is not in the manifest once" % (what, old))
            failures += 1
            continue
        refused = problems(text.replace(old, new))
        if refused:
            print("ok: refused: %s (%s)" % (what, refused[0]))
        else:
            print("FAILED: not refused: %s" % what)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
