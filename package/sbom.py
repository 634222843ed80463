#!/usr/bin/env python3
"""The release's bill of materials (CycloneDX 1.5, JSON).

  sbom.py generate OUT --version V --build-version V.B --commit C --epoch SECONDS
                   --program ARCH SHIPPED UNSIGNED ... --file ARCH|all PATH ...
      writes OUT: each program (as shipped, signed, with the hash of its unsigned form, which a
      rebuild reproduces), what is statically linked into it (the C runtime, winpthreads,
      libstdc++, libgcc: the Debian package and version each came from, and its licence), the
      toolchain, and each package and the zip with their hashes
  sbom.py check BOM DIST
      validates BOM against the CycloneDX 1.5 schema in package/schema (python3-jsonschema),
      and checks that every program, package and the zip it lists is in DIST with those hashes

Everything in the bill comes from the files and from dpkg at build time; nothing in it is a
time of the build (the time is the commit's, SOURCE_DATE_EPOCH), so the same inputs give the
same bill.
"""
import datetime
import hashlib
import json
import os
import subprocess
import sys
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "schema")
# Fixed: bill serial numbers are name-based UUIDs within it.
NAMESPACE = uuid.UUID("4D7A3C51-2B0E-4E4B-8B7E-3F0C9A6D21B8")
TRIPLETS = {"x64": "x86_64-w64-mingw32", "x86": "i686-w64-mingw32"}
GCC_LICENCE = "GPL-3.0-or-later WITH GCC-exception-3.1"

# What `-static -static-libgcc -static-libstdc++` links into every program: the archives (and
# start-up object) the cross compiler resolves, grouped by the component they belong to. The
# licences are those of the Debian packages' copyright files for these parts.
RUNTIME = [
    ("mingw-w64-crt", "the mingw-w64 C runtime (start-up code, msvcrt import library, mingwex)",
     ["crt2.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a"],
     "ZPL-2.1 AND BSD-3-Clause"),
    ("winpthreads", "mingw-w64's POSIX threads library (std::thread, std::mutex)",
     ["libwinpthread.a"], "MIT AND BSD-3-Clause"),
    ("libstdc++", "the GNU C++ standard library", ["libstdc++.a"], GCC_LICENCE),
    ("libgcc", "GCC's low-level runtime and unwinder", ["libgcc.a", "libgcc_eh.a"], GCC_LICENCE),
]


def fail(message):
    print(f"sbom.py: {message}", file=sys.stderr)
    sys.exit(1)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C")).stdout.strip()


def digests(path):
    sha256, sha512 = hashlib.sha256(), hashlib.sha512()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha256.update(block)
            sha512.update(block)
    return {"SHA-256": sha256.hexdigest(), "SHA-512": sha512.hexdigest()}


def hashes(path):
    return [{"alg": alg, "content": value} for alg, value in digests(path).items()]


def upstream(debian_version):
    """12.2.0-14+deb12u1+25.2+b1 -> 12.2.0: the version the upstream project gave it."""
    version = debian_version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


class Debian:
    """The Debian package a file came from, and that package's version (dpkg -S, dpkg-query)."""

    def __init__(self):
        self.cache = {}

    def owner(self, path):
        path = os.path.realpath(path)
        try:
            line = run("dpkg", "-S", path).splitlines()[0]
        except subprocess.CalledProcessError:
            fail(f"{path} belongs to no Debian package (dpkg -S)")
        return line.split(":", 1)[0].strip()

    def package(self, name):
        if name not in self.cache:
            fields = run("dpkg-query", "-W", "-f",
                         "${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}", name)
            package, version, arch, source, source_version = fields.split("\t")
            self.cache[name] = {"package": package, "version": version, "arch": arch,
                                "source": source, "source_version": source_version}
        return self.cache[name]

    def purl(self, info):
        version = urllib.parse.quote(info["version"], safe=".-_~")
        return f"pkg:deb/debian/{info['package']}@{version}?arch={info['arch']}"


def properties(**values):
    return [{"name": f"quorvel:{name.replace('_', '-')}", "value": str(value)} for name, value in values.items()]


def runtime_components(arch, debian):
    compiler = f"{TRIPLETS[arch]}-g++-posix"
    components = []
    for name, description, files, licence in RUNTIME:
        paths = [os.path.realpath(run(compiler, f"-print-file-name={f}")) for f in files]
        missing = [p for p in paths if not os.path.isfile(p)]
        if missing:
            fail(f"{compiler} does not find {', '.join(missing)}")
        owners = sorted({debian.owner(p) for p in paths})
        if len(owners) != 1:
            fail(f"{name} ({arch}) comes from more than one package: {', '.join(owners)}")
        info = debian.package(owners[0])
        components.append({
            "type": "library",
            "bom-ref": f"{name}-{arch}",
            "name": name,
            "version": upstream(info["version"]),
            "description": f"{description}; statically linked",
            "scope": "required",
            "licenses": [{"expression": licence}],
            "purl": debian.purl(info),
            "properties": properties(debian_package=info["package"], debian_version=info["version"],
                                     debian_source=f"{info['source']} {info['source_version']}",
                                     architecture=arch, files=" ".join(paths)),
        })
    return components


def toolchain(arch, debian):
    triplet = TRIPLETS[arch]
    tools = []
    for tool, role in [(f"{triplet}-g++-posix", "C++ compiler and linker driver"),
                       (f"{triplet}-ld", "linker"), (f"{triplet}-windres", "resource compiler")]:
        path = run("sh", "-c", f"command -v {tool}")
        info = debian.package(debian.owner(path))
        tools.append({
            "type": "application",
            "bom-ref": f"tool-{tool}",
            "name": tool,
            "version": upstream(info["version"]),
            "description": f"{role} ({arch})",
            "purl": debian.purl(info),
            "properties": properties(debian_package=info["package"], debian_version=info["version"]),
        })
    return tools


def packaging_tools(debian):
    tools = []
    for tool, role in [("wixl", "Windows Installer package builder"), ("msibuild", "package tables"),
                       ("osslsigncode", "Authenticode signing"), ("zip", "the zip")]:
        path = run("sh", "-c", f"command -v {tool}")
        info = debian.package(debian.owner(path))
        tools.append({"type": "application", "bom-ref": f"tool-{tool}", "name": tool,
                      "version": upstream(info["version"]), "description": role, "purl": debian.purl(info)})
    return tools


def option_values(argv, option, count):
    values, i = [], 0
    while i < len(argv):
        if argv[i] == option:
            values.append(argv[i + 1:i + 1 + count])
            i += 1 + count
        else:
            i += 1
    return values


def option(argv, name):
    found = option_values(argv, name, 1)
    if not found:
        fail(f"{name} is missing")
    return found[0][0]


def generate(out, argv):
    version, build_version = option(argv, "--version"), option(argv, "--build-version")
    commit, epoch = option(argv, "--commit"), int(option(argv, "--epoch"))
    programs = option_values(argv, "--program", 3)
    files = option_values(argv, "--file", 2)
    debian = Debian()
    components, dependencies, tools = [], [], []
    for arch, shipped, unsigned in programs:
        runtime = runtime_components(arch, debian)
        ref = f"quorvel-{arch}.exe"
        components.append({
            "type": "application",
            "bom-ref": ref,
            "name": ref,
            "version": build_version,
            "description": f"Quorvel, the {'64' if arch == 'x64' else '32'}-bit Windows program (signed)",
            "hashes": hashes(shipped),
            "properties": properties(architecture=arch, unsigned_sha256=digests(unsigned)["SHA-256"],
                                     commit=commit),
            "components": runtime,
        })
        dependencies.append({"ref": ref, "dependsOn": [c["bom-ref"] for c in runtime]})
        dependencies.extend({"ref": c["bom-ref"]} for c in runtime)
        tools.extend(toolchain(arch, debian))
    tools.extend(packaging_tools(debian))
    program_refs = [f"quorvel-{arch}.exe" for arch, _, _ in programs]
    for arch, path in files:
        name = os.path.basename(path)
        components.append({"type": "file", "bom-ref": name, "name": name, "version": version,
                           "hashes": hashes(path)})
        holds = program_refs if arch == "all" else [f"quorvel-{arch}.exe"]
        dependencies.append({"ref": name, "dependsOn": holds})
    shipped_hashes = " ".join(c["hashes"][0]["content"] for c in components if "hashes" in c)
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(NAMESPACE, f'{version} {commit} {shipped_hashes}')}",
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
                         .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": tools},
            "component": {"type": "application", "bom-ref": "quorvel", "name": "Quorvel",
                          "version": version, "supplier": {"name": "Quorvel"},
                          "properties": properties(commit=commit, build_version=build_version)},
            "properties": properties(source_date_epoch=epoch),
        },
        "components": components,
        "dependencies": [{"ref": "quorvel", "dependsOn": [c["bom-ref"] for c in components]}] + dependencies,
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(bom, f, indent=2, ensure_ascii=False)
        f.write("\n")


def schema_errors(bom):
    import jsonschema
    store = {}
    for name in ("bom-1.5.schema.json", "spdx.schema.json", "jsf-0.82.schema.json"):
        with open(os.path.join(SCHEMA_DIR, name), encoding="utf-8") as f:
            schema = json.load(f)
        store[schema["$id"]] = schema
    root = store["http://cyclonedx.org/schema/bom-1.5.schema.json"]
    resolver = jsonschema.RefResolver(base_uri=root["$id"], referrer=root, store=store)
    validator = jsonschema.Draft7Validator(root, resolver=resolver,
                                           format_checker=jsonschema.draft7_format_checker)
    return [f"{'/'.join(map(str, e.absolute_path)) or '(root)'}: {e.message}"
            for e in sorted(validator.iter_errors(bom), key=lambda e: list(map(str, e.absolute_path)))]


def hash_errors(bom, dist):
    """Each listed package and zip against DIST/NAME, each program against the one in the folder
    the zip unpacks to (DIST/quorvel-VERSION-windows/NAME), as package.sh leaves them."""
    errors = []
    components = bom.get("components", [])
    folders = [c["name"][:-len(".zip")] for c in components if c.get("name", "").endswith(".zip")]
    for component in components:
        if "hashes" not in component:
            errors.append(f"{component.get('name')}: no hashes")
            continue
        places = [os.path.join(dist, component["name"])]
        places += [os.path.join(dist, folder, component["name"]) for folder in folders]
        found = [p for p in places if os.path.isfile(p)]
        if not found:
            errors.append(f"{component['name']}: not in {dist}")
            continue
        actual = digests(found[0])
        for h in component["hashes"]:
            if actual.get(h["alg"]) != h["content"]:
                errors.append(f"{component['name']}: {h['alg']} {h['content']} is not that of {found[0]}")
    return errors


def check(path, dist):
    with open(path, encoding="utf-8") as f:
        bom = json.load(f)
    errors = [f"schema: {e}" for e in schema_errors(bom)] + hash_errors(bom, dist)
    for e in errors:
        print(f"sbom.py: {path}: {e}", file=sys.stderr)
    if errors:
        sys.exit(1)
    print(f"sbom.py: {path}: valid CycloneDX 1.5; the hashes match the files in {dist}")


def main(argv):
    if len(argv) >= 2 and argv[0] == "generate":
        generate(argv[1], argv[2:])
    elif len(argv) == 3 and argv[0] == "check":
        check(argv[1], argv[2])
    else:
        fail("usage: sbom.py generate OUT OPTIONS... | check BOM DIST")


if __name__ == "__main__":
    main(sys.argv[1:])
