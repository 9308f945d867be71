#!/usr/bin/env python3
"""Checks corvane's documents.

    check_docs.py links SOURCE
        Every relative link (and its #anchor) in the source tree's documents
        resolves in the source tree, and no cell of their tables is longer
        than a sentence or two (longer text goes under the table).

    check_docs.py folder SOURCE FOLDER
        FOLDER is the user's documents as an archive or an installed tree
        holds them (the archive's folder, or share/doc/corvane): README.md is
        SOURCE's README.md without its source-only parts, the other
        documents are SOURCE's own; every relative link in them resolves
        inside FOLDER; and they name no file of the source tree that FOLDER
        lacks (a script, a test, a document left out).

    check_docs.py quickstart SOURCE PROGRAM SCRATCH
        README.md's quick start, run: its listing is demo/workspace, and
        each "> corvane ..." line, run by PROGRAM in order in a copy of
        demo/workspace under SCRATCH, exits with 0 and prints the lines
        shown under it (with "\\" read as "/" off Windows).

    check_docs.py help SOURCE PROGRAM
        The words that README.md's table of options gives each option, and
        those that begin its paragraph in docs/guide.md, are the words that
        PROGRAM --help gives it (line breaks and indents aside).

Exits with 1 and a line per fault on standard error when anything is wrong.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

# The documents of the source tree whose links are checked there.
SOURCE_DOCS = ["README.md", "docs/guide.md", "docs/development.md", "CHANGELOG.md",
               "ARCHITECTURE.md", "bench/README.md"]
# The documents of the user's folder, and where each comes from.
FOLDER_DOCS = ["README.md", "CHANGELOG.md", "LICENSE", "docs/guide.md"]
SOURCE_BEGIN = "<!-- source:begin"
SOURCE_END = "<!-- source:end -->\n"

faults = []


def fault(message):
    faults.append(message)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def user_readme(text):
    """README.md as the archives hold it: without the parts from a line
    that begins with SOURCE_BEGIN to the line SOURCE_END, both included."""
    kept = []
    while True:
        begin = text.find(SOURCE_BEGIN)
        if begin < 0:
            return "".join(kept) + text
        end = text.find(SOURCE_END, begin)
        if end < 0:
            raise SystemExit(f"README.md: a line {SOURCE_BEGIN!r} without a line {SOURCE_END.strip()!r} after it")
        kept.append(text[:begin])
        text = text[end + len(SOURCE_END):]


def prose(text):
    """The text without fenced code blocks, as (line number, line)."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def without_code_spans(line):
    return re.sub(r"`[^`]*`", "", line)


def slug(heading):
    """The anchor that GitHub gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    seen = {}
    for _, line in prose(text):
        m = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
    return found


LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def check_links(name, text, root, where):
    """Every relative link of the document NAME (its text TEXT, at
    ROOT/NAME) resolves to a file or folder inside ROOT, and an anchor to a
    heading of its target."""
    base = os.path.dirname(os.path.join(root, name))
    for number, line in prose(text):
        for target in LINK.findall(without_code_spans(line)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # an address, not a file
            path, _, anchor = target.partition("#")
            disk = os.path.normpath(os.path.join(base, path)) if path else os.path.join(root, name)
            inside = os.path.relpath(disk, root)
            if inside.startswith(".."):
                fault(f"{where}{name}:{number}: {target} leads out of {root}")
            elif not os.path.exists(disk):
                fault(f"{where}{name}:{number}: {target}: no {inside}")
            elif anchor and disk.endswith(".md") and anchor not in anchors(read(disk)):
                fault(f"{where}{name}:{number}: {target}: {inside} has no heading #{anchor}")


def source_files(source):
    """The files of the source tree, as paths relative to it."""
    try:
        out = subprocess.run(["git", "-C", source, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode()
        files = [f for f in out.split("\0") if f]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for root, dirs, names in os.walk(source):
        dirs[:] = [d for d in dirs if d not in (".git", "build", "work")]
        files += [os.path.relpath(os.path.join(root, n), source).replace(os.sep, "/") for n in names]
    return files


def check_names(name, text, source, folder, where):
    """The document names no file of the source tree that FOLDER lacks: not
    by its path, nor by a file name with an extension (but for the demo
    workspace's, whose names are examples of a user's: Demo.sln)."""
    held = set()
    for root, _, names in os.walk(folder):
        for n in names:
            held.add(os.path.relpath(os.path.join(root, n), folder).replace(os.sep, "/"))
    held_names = {os.path.basename(h) for h in held}
    for path in source_files(source):
        base = os.path.basename(path)
        words = [path] if path.startswith("demo/") or "." not in base.strip(".") else [path, base]
        for word in words:
            if word in held or (word == base and base in held_names):
                continue
            m = re.search(r"(?<![\w./-])" + re.escape(word) + r"(?![\w/-]|\.\w)", text)
            if m:
                number = text.count("\n", 0, m.start()) + 1
                fault(f"{where}{name}:{number}: names {word}, which {folder} does not hold")
                break


# The longest table cell: two sentences of about 120 characters.
LONGEST_CELL = 240


def check_tables(name, text):
    for number, line in prose(text):
        if line.startswith("|"):
            for cell in line.strip().strip("|").split("|"):
                if len(cell.strip()) > LONGEST_CELL:
                    fault(f"{name}:{number}: a table cell of {len(cell.strip())} characters "
                          f"(at most {LONGEST_CELL}: the rest goes under the table)")


def check_source(source):
    for name in SOURCE_DOCS:
        text = read(os.path.join(source, name))
        check_links(name, text, source, "")
        check_tables(name, text)


def check_folder(source, folder):
    where = f"{folder}: "
    for name in FOLDER_DOCS:
        disk = os.path.join(folder, name)
        if not os.path.isfile(disk):
            fault(f"{where}no {name}")
            continue
        want = read(os.path.join(source, name))
        if name == "README.md":
            want = user_readme(want)
        text = read(disk)
        if text != want:
            fault(f"{where}{name} is not the source tree's"
                  + (" without its source-only parts" if name == "README.md" else ""))
        if name.endswith(".md"):
            check_links(name, text, folder, where)
            check_names(name, text, source, folder, where)


def fenced_blocks(text):
    blocks, block = [], None
    for line in text.split("\n"):
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                blocks.append(block)
                block = None
        elif block is not None:
            block.append(line)
    return blocks


def check_quickstart(source, program, scratch):
    readme = read(os.path.join(source, "README.md"))
    m = re.search(r"^## Quick start\n(.*?)(?=^## )", readme, re.M | re.S)
    if not m:
        fault("README.md: no section \"## Quick start\"")
        return
    blocks = fenced_blocks(m.group(1))
    if len(blocks) < 2:
        fault("README.md: the quick start has no listing and commands")
        return
    posix = os.sep == "/"

    def local(line):
        return line.replace("\\", "/") if posix else line

    demo = os.path.join(source, "demo", "workspace")
    shown = sorted(local(line) for line in blocks[0] if line)
    have = sorted(os.path.relpath(os.path.join(root, n), demo).replace(os.sep, "/")
                  for root, _, names in os.walk(demo) for n in names)
    if shown != have:
        fault(f"README.md: the quick start's listing {shown} is not demo/workspace's {have}")

    work = os.path.join(scratch, "workspace")
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(demo, work)
    steps = []
    for block in blocks[1:]:
        for line in block:
            if line.startswith("> "):
                steps.append((line[2:], []))
            elif steps and line:
                steps[-1][1].append(local(line))
    if not steps:
        fault("README.md: the quick start runs no command")
    for command, expected in steps:
        words = shlex.split(command, posix=True)
        if words[0] != "corvane":
            fault(f"README.md: the quick start runs {words[0]}, not corvane")
            continue
        run = subprocess.run([os.path.abspath(program)] + words[1:], cwd=work, capture_output=True, text=True)
        got = (run.stdout + run.stderr).splitlines()
        if run.returncode != 0 or got != expected:
            fault(f"README.md: the quick start's '{command}' exits with {run.returncode} and prints:\n  "
                  + "\n  ".join(got) + "\ninstead of status 0 and:\n  " + "\n  ".join(expected))
        else:
            print(f"> {command}: status 0, {len(got)} lines as shown")


def words(text):
    return " ".join(text.replace("`", "").split())


def check_help(source, program):
    run = subprocess.run([os.path.abspath(program), "--help"], capture_output=True, text=True)
    if run.returncode != 0:
        fault(f"{program} --help exits with {run.returncode}")
        return
    help_text = words(run.stdout)
    readme = read(os.path.join(source, "README.md"))
    rows = re.findall(r"^\| (`-[^|]*) \| (.*?)(?: \(\[more\]\([^)]*\)\))? \|$", readme, re.M)
    guide = read(os.path.join(source, "docs", "guide.md"))
    options = re.search(r"^## Options\n(.*?)(?=^## )", guide, re.M | re.S)
    paragraphs = []
    for paragraph in (options.group(1) if options else "").split("\n\n"):
        m = re.match(r"((?:`-[^`]+`(?:, )?)+): (.*?)\.(?:\s|$)", paragraph, re.S)
        if m:
            paragraphs.append(m.groups())
    if len(rows) < 8 or len(paragraphs) < 8:
        fault(f"README.md gives {len(rows)} options and docs/guide.md {len(paragraphs)}, not every one")
    for where, found in (("README.md", rows), ("docs/guide.md", paragraphs)):
        for option, said in found:
            if words(said).rstrip(".") not in help_text:
                fault(f"{where}: {words(option)}: \"{words(said)}\" is not what --help says")
    if not faults:
        print(f"{len(rows)} options in README.md and {len(paragraphs)} in docs/guide.md, in --help's words")


def main(argv):
    usage = __doc__.split("\n\n")[1]
    if len(argv) == 3 and argv[1] == "links":
        check_source(argv[2])
    elif len(argv) == 4 and argv[1] == "folder":
        check_folder(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "help":
        check_help(argv[2], argv[3])
    elif len(argv) == 5 and argv[1] == "quickstart":
        check_quickstart(argv[2], argv[3], argv[4])
    else:
        sys.stderr.write(usage + "\n")
        return 2
    for f in faults:
        print(f"check_docs.py: {f}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
