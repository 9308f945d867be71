#!/usr/bin/env python3
"""Writes the package manifests of a Windows release archive from the
templates beside this script: OUT/scoop/corvane.json (Scoop) and
OUT/winget/Corvane.Corvane.yaml (a winget singleton manifest). The version
and the archive's one top folder come from the archive's name,
corvane-<version>-win64.zip; the hash from its bytes; the download address
is URL_BASE followed by "/" and that name.

    manifests.py --url-base URL_BASE --homepage URL --out OUT ARCHIVE
"""

import argparse
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = re.compile(r"^corvane-([0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.]+)?)-win64\.zip$")
# An address that goes into JSON and YAML as it is: nothing to escape.
ADDRESS = re.compile(r"^https://[A-Za-z0-9._~:/?#\[\]@!$&()*+,;=%-]+$")


def fill(template, values):
    with open(os.path.join(HERE, template), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@" + key + "@", value)
    left = re.search(r"@[A-Z0-9_]+@", text)
    if left:
        sys.exit(f"manifests.py: {template}: {left.group(0)} is not filled")
    return text


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(path)


def main():
    parser = argparse.ArgumentParser(description="Writes the Scoop and winget manifests of a release archive.")
    parser.add_argument("--url-base", required=True)
    parser.add_argument("--homepage", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("archive")
    args = parser.parse_args()

    name = os.path.basename(args.archive)
    match = NAME.match(name)
    if not match:
        sys.exit(f"manifests.py: {name}: not a name corvane-<version>-win64.zip")
    for what, address in (("--url-base", args.url_base), ("--homepage", args.homepage)):
        if not ADDRESS.match(address):
            sys.exit(f"manifests.py: {what} {address!r}: not an https address without spaces or quotes")
    with open(args.archive, "rb") as f:
        sha256 = hashlib.sha256(f.read()).hexdigest()
    values = {
        "VERSION": match.group(1),
        "FOLDER": name[: -len(".zip")],
        "URL": args.url_base.rstrip("/") + "/" + name,
        "HOMEPAGE": args.homepage,
        "SHA256": sha256,
        "SHA256_UPPER": sha256.upper(),
    }
    write(os.path.join(args.out, "scoop", "corvane.json"), fill("scoop/corvane.json.in", values))
    write(os.path.join(args.out, "winget", "Corvane.Corvane.yaml"), fill("winget/corvane.yaml.in", values))


if __name__ == "__main__":
    main()
