#!/usr/bin/env bash
# The README and the pages under docs/ hold together: every relative link leads to a file of
# the checkout, every #anchor to a heading of its page (GitHub's anchor for it), every
# repository path written as code names a file or folder that is there, and every script of
# scripts/ or package/ they name answers --help with its usage line and status 0. A script that
# shows no sign of reading --help is not run at all: called with it, it might act instead.
# A page's pictures must be in the checkout, except the operator's guide's, which
# scripts/guide.sh takes of the running program and saves by the names the guide uses.
#   doc-links-test.sh PROJECT-ROOT
set -uo pipefail
exec python3 - "$1" <<'PY'
import os
import re
import subprocess
import sys

root = os.path.abspath(sys.argv[1])
pages = ["README.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(root, "docs")) if name.endswith(".md"))
failures = []
checked = {"links": 0, "anchors": 0, "paths": 0}


def fail(where, message):
    failures.append(f"{where}: {message}")
    print(f"FAIL: {where}: {message}")


def read(page):
    with open(os.path.join(root, page), encoding="utf-8") as f:
        return f.read().split("\n")


def prose_lines(lines):
    """(number, line) of the lines outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading):
    """The anchor GitHub gives a heading: its text in lower case, without punctuation, spaces
    turned into hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    seen = {}
    result = set()
    for _, line in prose_lines(read(page)):
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        base = slug(m.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def without_code_spans(line):
    return re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def made_by_guide_script(page, target):
    """The operator's guide shows pictures that scripts/guide.sh takes of the running program
    and saves, by the names the guide uses, beside the page it makes: they are never committed."""
    if page != os.path.join("docs", "guide.md") or not target.startswith("images/"):
        return False
    with open(os.path.join(root, "scripts", "guide.sh"), encoding="utf-8") as f:
        return f'"$images/{target[len("images/"):]}"' in f.read()


LINK = re.compile(r"(!?)\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def check_links(page, lines):
    folder = os.path.dirname(page)
    for number, line in prose_lines(lines):
        for m in LINK.finditer(without_code_spans(line)):
            image, target = m.group(1), m.group(2)
            where = f"{page}:{number}"
            if re.match(r"[a-z]+:", target):
                continue  # a web address: not the checkout's to vouch for
            checked["links"] += 1
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(folder, path)) if path else page
            if not os.path.exists(os.path.join(root, resolved)):
                if image and made_by_guide_script(page, path):
                    continue
                fail(where, f"link {target}: no such file {resolved}")
                continue
            if anchor:
                checked["anchors"] += 1
                if not resolved.endswith(".md"):
                    fail(where, f"link {target}: an anchor into {resolved}, which has no headings")
                elif anchor not in anchors(resolved):
                    fail(where, f"link {target}: no heading of {resolved} has the anchor #{anchor}")


TOP_FOLDERS = {name for name in os.listdir(root)
               if os.path.isdir(os.path.join(root, name)) and name not in (".git", "build")}


def check_code_paths(page, lines):
    """A repository path written as code (`serial/PortFailure.h`) must be there; one with a
    placeholder (<version>, *, ...) is a pattern, not a path."""
    for number, line in prose_lines(lines):
        for m in re.finditer(r"`([^`\s]+)`", line):
            path = m.group(1).rstrip(".,;:")
            first = path.split("/", 1)[0]
            if "/" not in path or first not in TOP_FOLDERS or re.search(r"[<>*{}$|]", path):
                continue
            checked["paths"] += 1
            if not os.path.exists(os.path.join(root, path)):
                fail(f"{page}:{number}", f"`{path}`: no such file or folder in the checkout")


def named_scripts(lines):
    """Every scripts/X.sh or package/X.sh named, and every bare X.sh written as code that is
    one of theirs."""
    named = set()
    text = "\n".join(lines)
    named.update(re.findall(r"(?<![\w/.-])(?:\./)?((?:scripts|package)/[\w.-]+\.sh)\b", text))
    for bare in re.findall(r"`([\w.-]+\.sh)`", text):
        for folder in ("scripts", "package"):
            if os.path.exists(os.path.join(root, folder, bare)):
                named.add(f"{folder}/{bare}")
    return named


def check_help(page, script):
    where = f"{page}: {script}"
    path = os.path.join(root, script)
    if not os.path.isfile(path):
        fail(where, "no such script")
        return
    with open(path, encoding="utf-8") as f:
        # Its own test for --help, or the entry points' front's (scripts/front.sh).
        if not re.search(r"--help|front_options|front_no_arguments", f.read()):
            fail(where, "does not read --help; not run")
            return
    try:
        done = subprocess.run(["bash", path, "--help"], cwd=root, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        fail(where, "--help did not end within 20 s")
        return
    first = (done.stdout.splitlines() or [""])[0]
    if done.returncode != 0 or not first.startswith("usage: "):
        fail(where, f"--help -> status {done.returncode}, first line: {first!r} {done.stderr.strip()[:200]}")


scripts_checked = {}
for page in pages:
    lines = read(page)
    check_links(page, lines)
    check_code_paths(page, lines)
    for script in sorted(named_scripts(lines)):
        scripts_checked.setdefault(script, page)
for script, page in sorted(scripts_checked.items()):
    check_help(page, script)

if failures:
    print(f"doc-links: {len(failures)} problem(s) in {', '.join(pages)}")
    sys.exit(1)
print(f"doc-links: {', '.join(pages)}: {checked['links']} links ({checked['anchors']} with an anchor) "
      f"and {checked['paths']} paths resolve; the {len(scripts_checked)} scripts named answer --help")
PY
