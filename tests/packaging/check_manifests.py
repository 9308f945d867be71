#!/usr/bin/env python3
"""Checks the package manifests of a Windows release archive: that each
parses (JSON; YAML through PyYAML) and holds what its tool requires, with
values that fit the archive itself: its version, its download name, its
SHA-256, its one top folder, and the program inside that folder.

    check_manifests.py ARCHIVE SCOOP_JSON WINGET_YAML

Prints every fault found and exits 1 when there is any.
"""

import hashlib
import json
import re
import sys
import zipfile

import yaml

HEX64 = re.compile(r"^[0-9A-Fa-f]{64}$")


class Faults:
    def __init__(self):
        self.found = []

    def __call__(self, where, text):
        self.found.append(f"{where}: {text}")


def archive_facts(path):
    """Version, file name, SHA-256, top folder and entry names of the ZIP."""
    name = path.replace("\\", "/").rsplit("/", 1)[-1]
    match = re.match(r"^corvane-(.+)-win64\.zip$", name)
    if not match:
        raise SystemExit(f"check_manifests.py: {name}: not corvane-<version>-win64.zip")
    with open(path, "rb") as f:
        sha256 = hashlib.sha256(f.read()).hexdigest()
    with zipfile.ZipFile(path) as z:
        entries = set(z.namelist())
    tops = {e.split("/", 1)[0] for e in entries}
    top = tops.pop() if len(tops) == 1 else None
    return {"version": match.group(1), "name": name, "sha256": sha256, "top": top, "entries": entries}


def string(fault, where, value):
    if not isinstance(value, str) or not value.strip():
        fault(where, f"not a non-empty string: {value!r}")
        return False
    return True


def download(fault, where, url, facts):
    if string(fault, where, url):
        if not url.startswith("https://") or any(c.isspace() for c in url):
            fault(where, f"not an https address without spaces: {url!r}")
        elif not url.endswith("/" + facts["name"]):
            fault(where, f"{url!r} does not download {facts['name']}")


def check_scoop(path, facts, fault):
    """Scoop: version, url, hash, extract_dir and bin, at the top or for
    64-bit Windows (architecture.64bit, where Scoop looks first there), with
    description, homepage and license."""
    try:
        with open(path, encoding="utf-8") as f:
            m = json.load(f)
    except (OSError, ValueError) as e:
        fault(path, f"does not parse as JSON: {e}")
        return
    if not isinstance(m, dict):
        fault(path, "not a JSON object")
        return
    for key in ("version", "description", "homepage", "license"):
        string(fault, f"{path}: {key}", m.get(key))
    if m.get("version") != facts["version"]:
        fault(f"{path}: version", f"{m.get('version')!r}, the archive's is {facts['version']!r}")
    arch = m.get("architecture", {})
    arch = arch.get("64bit", {}) if isinstance(arch, dict) else {}
    if not isinstance(arch, dict):
        arch = {}

    def field(key):
        return arch.get(key, m.get(key))

    download(fault, f"{path}: url", field("url"), facts)
    digest = field("hash")
    if string(fault, f"{path}: hash", digest):
        digest = digest[len("sha256:"):] if digest.lower().startswith("sha256:") else digest
        if not HEX64.match(digest) or digest.lower() != facts["sha256"]:
            fault(f"{path}: hash", f"{field('hash')!r}, the archive's SHA-256 is {facts['sha256']}")
    folder = field("extract_dir")
    if string(fault, f"{path}: extract_dir", folder) and folder != facts["top"]:
        fault(f"{path}: extract_dir", f"{folder!r}, the archive's top folder is {facts['top']!r}")
    bins = m.get("bin")
    bins = [bins] if isinstance(bins, str) else bins
    if not isinstance(bins, list) or not bins:
        fault(f"{path}: bin", f"names no program: {m.get('bin')!r}")
    else:
        for b in bins:
            program = b[0] if isinstance(b, list) and b else b
            if not isinstance(program, str) or f"{folder}/{program}" not in facts["entries"]:
                fault(f"{path}: bin", f"{program!r} is not in the archive's folder {folder!r}")


def check_winget(path, facts, fault):
    """winget, a singleton manifest of version 1.4.0 or later (the first that
    installs a program from a ZIP): the fields that its schema requires, the
    one installer a portable program in the ZIP."""
    try:
        with open(path, encoding="utf-8") as f:
            m = yaml.safe_load(f)
    except (OSError, yaml.YAMLError) as e:
        fault(path, f"does not parse as YAML: {e}")
        return
    if not isinstance(m, dict):
        fault(path, "not a YAML mapping")
        return
    for key in ("PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                "License", "ShortDescription", "ManifestType", "ManifestVersion"):
        string(fault, f"{path}: {key}", m.get(key))
    ident = m.get("PackageIdentifier")
    if isinstance(ident, str) and not re.match(r'^[^.\s\\/:*?"<>|]{1,32}(\.[^.\s\\/:*?"<>|]{1,32}){1,7}$', ident):
        fault(f"{path}: PackageIdentifier", f"{ident!r} is not Publisher.Name")
    if m.get("PackageVersion") != facts["version"]:
        fault(f"{path}: PackageVersion", f"{m.get('PackageVersion')!r}, the archive's is {facts['version']!r}")
    locale = m.get("PackageLocale")
    if isinstance(locale, str) and not re.match(r"^[a-zA-Z]{2,8}(-[a-zA-Z0-9]{1,8})*$", locale):
        fault(f"{path}: PackageLocale", f"{locale!r} is not a language tag")
    if m.get("ManifestType") != "singleton":
        fault(f"{path}: ManifestType", f"{m.get('ManifestType')!r}, not 'singleton'")
    version = m.get("ManifestVersion")
    parts = version.split(".") if isinstance(version, str) else []
    if len(parts) != 3 or not all(p.isdigit() for p in parts) or tuple(map(int, parts)) < (1, 4, 0):
        fault(f"{path}: ManifestVersion", f"{version!r}, not a version 1.4.0 or later")
    installers = m.get("Installers")
    if not isinstance(installers, list) or len(installers) != 1 or not isinstance(installers[0], dict):
        fault(f"{path}: Installers", "not a list of one installer (a singleton manifest holds one)")
        return
    inst = installers[0]
    for key, want in (("Architecture", "x64"), ("InstallerType", "zip"), ("NestedInstallerType", "portable")):
        if inst.get(key) != want:
            fault(f"{path}: Installers: {key}", f"{inst.get(key)!r}, not {want!r}")
    download(fault, f"{path}: Installers: InstallerUrl", inst.get("InstallerUrl"), facts)
    digest = inst.get("InstallerSha256")
    if not isinstance(digest, str) or not HEX64.match(digest) or digest.lower() != facts["sha256"]:
        fault(f"{path}: Installers: InstallerSha256", f"{digest!r}, the archive's SHA-256 is {facts['sha256']}")
    files = inst.get("NestedInstallerFiles")
    if not isinstance(files, list) or not files:
        fault(f"{path}: Installers: NestedInstallerFiles", "names no file")
        return
    for f in files:
        rel = f.get("RelativeFilePath") if isinstance(f, dict) else None
        if not isinstance(rel, str) or rel.replace("\\", "/") not in facts["entries"]:
            fault(f"{path}: NestedInstallerFiles: RelativeFilePath", f"{rel!r} is not a file of the archive")
        alias = f.get("PortableCommandAlias") if isinstance(f, dict) else None
        string(fault, f"{path}: NestedInstallerFiles: PortableCommandAlias", alias)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: check_manifests.py ARCHIVE SCOOP_JSON WINGET_YAML")
    facts = archive_facts(sys.argv[1])
    fault = Faults()
    if facts["top"] is None:
        fault(sys.argv[1], "does not hold exactly one top folder")
    check_scoop(sys.argv[2], facts, fault)
    check_winget(sys.argv[3], facts, fault)
    for f in fault.found:
        print(f, file=sys.stderr)
    if fault.found:
        sys.exit(1)
    print(f"manifests: {sys.argv[2]} and {sys.argv[3]} fit {facts['name']}")


if __name__ == "__main__":
    main()
