#!/usr/bin/env python3
"""The package manifests that packaging/manifests.py writes for a small ZIP
laid out as the release archive is pass check_manifests.py; each manifest
spoilt in one way that its tool would refuse (or that would install the
wrong thing) fails it, naming the field; manifests.py refuses what would
write a broken manifest.

    manifests_test.py SOURCE_DIR SCRATCH_DIR

Exits 77 (skipped) when PyYAML is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import zipfile

try:
    import yaml
except ImportError:
    print("SKIPPED: PyYAML (Debian: python3-yaml) is missing")
    sys.exit(77)

source, scratch = sys.argv[1], sys.argv[2]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
writer = os.path.join(source, "packaging", "manifests.py")
checker = os.path.join(source, "tests", "packaging", "check_manifests.py")
failures = []

archive = os.path.join(scratch, "corvane-1.10.0-win64.zip")
with zipfile.ZipFile(archive, "w") as z:
    for name in ("corvane-1.10.0-win64/corvane.exe", "corvane-1.10.0-win64/README.md"):
        z.writestr(name, b"stand-in for " + name.encode())


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True)


out = os.path.join(scratch, "out")
r = run(writer, "--url-base", "https://example.invalid/corvane/1.10.0/", "--homepage", "https://example.invalid/c",
        "--out", out, archive)
if r.returncode != 0:
    sys.exit(f"manifests.py failed:\n{r.stderr}")
scoop_path = os.path.join(out, "scoop", "corvane.json")
winget_path = os.path.join(out, "winget", "Corvane.Corvane.yaml")
with open(scoop_path, encoding="utf-8") as f:
    scoop = json.load(f)
with open(winget_path, encoding="utf-8") as f:
    winget = yaml.safe_load(f)


def check(what, scoop_doc, winget_doc, expect_field):
    """Writes the two documents, runs the checker: passes when expect_field
    is None, else fails and names expect_field."""
    s = os.path.join(scratch, "scoop.json")
    w = os.path.join(scratch, "winget.yaml")
    with open(s, "w", encoding="utf-8") as f:
        f.write(scoop_doc if isinstance(scoop_doc, str) else json.dumps(scoop_doc))
    with open(w, "w", encoding="utf-8") as f:
        f.write(winget_doc if isinstance(winget_doc, str) else yaml.safe_dump(winget_doc))
    fault = check_manifests.Faults()
    check_manifests.check_scoop(s, facts, fault)
    check_manifests.check_winget(w, facts, fault)
    found = "\n".join(fault.found)
    if expect_field is None:
        if found:
            failures.append(f"{what}: rejected:\n{found}")
    elif not found or expect_field not in found:
        failures.append(f"{what}: no fault about {expect_field}:\n{found}")


def without(doc, *path):
    doc = json.loads(json.dumps(doc))
    inner = doc
    for key in path[:-1]:
        inner = inner[key]
    del inner[path[-1]]
    return doc


def changed(doc, value, *path):
    doc = json.loads(json.dumps(doc))
    inner = doc
    for key in path[:-1]:
        inner = inner[key]
    inner[path[-1]] = value
    return doc


# The checker's own cases run in this process; the manifests as written go
# through its command line as well.
sys.path.insert(0, os.path.dirname(checker))
import check_manifests  # noqa: E402

facts = check_manifests.archive_facts(archive)

# As written, both pass; the version, "1.10.0", stays a string in YAML.
r = run(checker, archive, scoop_path, winget_path)
if r.returncode != 0:
    failures.append(f"the manifests as written are rejected:\n{r.stderr}")
if winget.get("PackageVersion") != "1.10.0":
    failures.append(f"winget PackageVersion reads as {winget.get('PackageVersion')!r}")

arch = ("architecture", "64bit")
inst = ("Installers", 0)
nested = inst + ("NestedInstallerFiles", 0)
scoop_cases = [
    ("no version", without(scoop, "version"), "version"),
    ("another version", changed(scoop, "1.1.0", "version"), "version"),
    ("no description", without(scoop, "description"), "description"),
    ("no homepage", without(scoop, "homepage"), "homepage"),
    ("no license", without(scoop, "license"), "license"),
    ("no url", without(scoop, *arch, "url"), "url"),
    ("a url of another file", changed(scoop, "https://example.invalid/corvane.zip", *arch, "url"), "url"),
    ("a plain-http url", changed(scoop, scoop[arch[0]][arch[1]]["url"].replace("https", "http"), *arch, "url"),
     "url"),
    ("no hash", without(scoop, *arch, "hash"), "hash"),
    ("another hash", changed(scoop, "0" * 64, *arch, "hash"), "hash"),
    ("no extract_dir", without(scoop, *arch, "extract_dir"), "extract_dir"),
    ("the wrong extract_dir", changed(scoop, "corvane", *arch, "extract_dir"), "extract_dir"),
    ("no bin", without(scoop, "bin"), "bin"),
    ("a bin not in the archive", changed(scoop, "corvane64.exe", "bin"), "bin"),
    ("not JSON", json.dumps(scoop)[:-1], "JSON"),
]
for what, doc, field in scoop_cases:
    check("scoop: " + what, doc, winget, field)

# Scoop reads url, hash and extract_dir at the top as well.
flat = without(scoop, "architecture")
flat.update(scoop["architecture"]["64bit"])
check("scoop: url, hash and extract_dir at the top", flat, winget, None)
check("scoop: the hash with its sha256: prefix, in capitals",
      changed(scoop, "sha256:" + scoop[arch[0]][arch[1]]["hash"].upper(), *arch, "hash"), winget, None)

winget_cases = [(f"no {key}", without(winget, key), key)
                for key in ("PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                            "License", "ShortDescription", "ManifestType", "ManifestVersion", "Installers")]
winget_cases += [
    ("an identifier without a publisher", changed(winget, "corvane", "PackageIdentifier"), "PackageIdentifier"),
    ("a version that YAML reads as a number", changed(winget, 1.1, "PackageVersion"), "PackageVersion"),
    ("a manifest of version 1.2.0", changed(winget, "1.2.0", "ManifestVersion"), "ManifestVersion"),
    ("a manifest set's version file", changed(winget, "version", "ManifestType"), "ManifestType"),
    ("two installers", changed(winget, winget["Installers"] * 2, "Installers"), "Installers"),
    ("an x86 installer", changed(winget, "x86", *inst, "Architecture"), "Architecture"),
    ("no InstallerType", without(winget, *inst, "InstallerType"), "InstallerType"),
    ("an exe installer", changed(winget, "exe", *inst, "InstallerType"), "InstallerType"),
    ("no NestedInstallerType", without(winget, *inst, "NestedInstallerType"), "NestedInstallerType"),
    ("no InstallerUrl", without(winget, *inst, "InstallerUrl"), "InstallerUrl"),
    ("no InstallerSha256", without(winget, *inst, "InstallerSha256"), "InstallerSha256"),
    ("another InstallerSha256", changed(winget, "A" * 64, *inst, "InstallerSha256"), "InstallerSha256"),
    ("no NestedInstallerFiles", without(winget, *inst, "NestedInstallerFiles"), "NestedInstallerFiles"),
    ("a program outside the top folder", changed(winget, "corvane.exe", *nested, "RelativeFilePath"),
     "RelativeFilePath"),
    ("no PortableCommandAlias", without(winget, *nested, "PortableCommandAlias"), "PortableCommandAlias"),
    ("not YAML", "PackageIdentifier: [Corvane.Corvane\n", "YAML"),
]
for what, doc, field in winget_cases:
    check("winget: " + what, scoop, doc, field)

# What manifests.py refuses to write from.
renamed = os.path.join(scratch, "corvane-win64.zip")
shutil.copy(archive, renamed)
for what, args in (
    ("an address with a quote", ["--url-base", 'https://example.invalid/"x', "--homepage", "https://e.invalid",
                                 archive]),
    ("an address that is not https", ["--url-base", "ftp://example.invalid", "--homepage", "https://e.invalid",
                                      archive]),
    ("an archive named without its version", ["--url-base", "https://example.invalid", "--homepage",
                                              "https://e.invalid", renamed]),
):
    r = run(writer, "--out", os.path.join(scratch, "refused"), *args)
    if r.returncode == 0 or os.path.exists(os.path.join(scratch, "refused")):
        failures.append(f"manifests.py wrote from {what}")

for f in failures:
    print(f, file=sys.stderr)
if failures:
    sys.exit(1)
print(f"{len(scoop_cases) + len(winget_cases)} spoilt manifests rejected; the written ones accepted")
shutil.rmtree(scratch)
