#!/usr/bin/env python3
"""Turns the operator's guide (docs/guide.md) into one self-contained HTML page.

    guide-html.py SOURCE IMAGES_DIR OUTPUT

The source uses a small part of Markdown: headings (#, ##, ###), paragraphs, lists (- and 1.),
tables (| a | b | with a |---| line under the head), pictures on a line of their own
(![caption](images/name.png)), **bold** and `code`. Pictures are read from IMAGES_DIR by file
name and embedded as data: URIs, so the page opens in any browser without a network or other
files. Standard library only.
"""
import base64
import html
import pathlib
import re
import sys

STYLE = """
body { font-family: "Microsoft JhengHei", "PingFang TC", "Noto Sans CJK TC", "WenQuanYi Zen Hei", sans-serif;
       max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.6; color: #222; }
h1 { border-bottom: 2px solid #1a3a7a; padding-bottom: .2em; }
h2 { margin-top: 2em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #aaa; padding: .3em .6em; text-align: left; vertical-align: top; }
th { background: #e8edf6; }
code { background: #f2f2f2; padding: 0 .2em; }
figure { margin: 1em 0; }
figcaption { font-size: .9em; color: #555; }
nav ol { columns: 2; }
"""

PICTURE = re.compile(r"^!\[(?P<alt>[^\]]*)\]\((?P<src>[^)]+)\)$")
HEADING = re.compile(r"^(?P<level>#{1,3}) (?P<text>.+)$")
ORDERED = re.compile(r"^\d+\. (?P<text>.*)$")


def inline(text):
    """Escapes the text, then marks up **bold** and `code`."""
    parts = re.split(r"(`[^`]+`)", text)
    out = []
    for part in parts:
        if len(part) > 1 and part.startswith("`") and part.endswith("`"):
            out.append("<code>" + html.escape(part[1:-1]) + "</code>")
        else:
            escaped = html.escape(part, quote=False)
            out.append(re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", escaped))
    return "".join(out)


def table_cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def picture(alt, src, images_dir):
    path = images_dir / pathlib.PurePosixPath(src).name
    if not path.is_file():
        raise FileNotFoundError(f"guide-html: picture {path} is missing")
    data = base64.b64encode(path.read_bytes()).decode("ascii")
    return (f'<figure><img src="data:image/png;base64,{data}" alt="{html.escape(alt)}">'
            f"<figcaption>{inline(alt)}</figcaption></figure>")


class Page:
    """Collects HTML blocks and the table of contents while the source is read."""

    def __init__(self, images_dir):
        self.images_dir = images_dir
        self.blocks = []
        self.contents = []
        self.headings = 0
        self.title = "Quorvel"

    def heading(self, level, text):
        if level == 1:
            self.title = text
            self.blocks.append(f"<h1>{inline(text)}</h1>")
            self.blocks.append("<!--contents-->")
            return
        self.headings += 1
        anchor = f"s{self.headings}"
        if level == 2:
            self.contents.append((anchor, text))
        self.blocks.append(f'<h{level} id="{anchor}">{inline(text)}</h{level}>')

    def render(self):
        items = "".join(f'<li><a href="#{a}">{inline(t)}</a></li>' for a, t in self.contents)
        body = "\n".join(self.blocks).replace("<!--contents-->", f"<nav><h2>目錄</h2><ol>{items}</ol></nav>", 1)
        return ("<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n"
                f"<title>{html.escape(self.title)}</title>\n<style>{STYLE}</style>\n</head>\n"
                f"<body>\n{body}\n</body>\n</html>\n")


def convert(lines, images_dir):
    page = Page(images_dir)
    i = 0
    while i < len(lines):
        line = lines[i].rstrip()
        if not line:
            i += 1
        elif m := HEADING.match(line):
            page.heading(len(m["level"]), m["text"])
            i += 1
        elif m := PICTURE.match(line):
            page.blocks.append(picture(m["alt"], m["src"], images_dir))
            i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(table_cells(lines[i]))
                i += 1
            head, body = rows[0], [r for r in rows[1:] if not all(re.fullmatch(r":?-+:?", c) for c in r)]
            cells = "".join(f"<th>{inline(c)}</th>" for c in head)
            trs = "".join("<tr>" + "".join(f"<td>{inline(c)}</td>" for c in r) + "</tr>" for r in body)
            page.blocks.append(f"<table><thead><tr>{cells}</tr></thead><tbody>{trs}</tbody></table>")
        elif line.startswith("- ") or ORDERED.match(line):
            tag = "ul" if line.startswith("- ") else "ol"
            items = []
            while i < len(lines) and lines[i].strip():
                item = lines[i].rstrip()
                if item.startswith("- ") or ORDERED.match(item):
                    items.append(item[2:] if item.startswith("- ") else ORDERED.match(item)["text"])
                else:  # a continuation line of the item before
                    items[-1] += " " + item.strip()
                i += 1
            page.blocks.append(f"<{tag}>" + "".join(f"<li>{inline(t)}</li>" for t in items) + f"</{tag}>")
        else:
            text = []
            while i < len(lines) and lines[i].strip() and not HEADING.match(lines[i]) \
                    and not lines[i].startswith(("|", "- ", "![")):
                text.append(lines[i].strip())
                i += 1
            page.blocks.append(f"<p>{inline(' '.join(text))}</p>")
    return page.render()


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    source, images_dir, output = pathlib.Path(argv[1]), pathlib.Path(argv[2]), pathlib.Path(argv[3])
    try:
        page = convert(source.read_text(encoding="utf-8").splitlines(), images_dir)
    except FileNotFoundError as missing:
        print(missing, file=sys.stderr)
        return 1
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text(page, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
