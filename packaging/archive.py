#!/usr/bin/env python3
"""Writes a release archive whose bytes depend on nothing but the files it
holds and the time it is given: the folder FOLDER and everything under it,
FOLDER's own name as the archive's one top folder, the entries in byte order
of their paths, each dated MTIME (seconds since 1970, UTC: the commit's time,
SOURCE_DATE_EPOCH), owned by 0:0 without names, with mode 0755 (folders and
files that their owner may execute) or 0644. Only folders and regular files
may be in FOLDER.

    archive.py --mtime MTIME OUTPUT FOLDER

OUTPUT ends in .zip or .tar.gz; the gzip header carries no name and no time.
"""

import argparse
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """(path in the archive, path on disk, is a folder), sorted by path."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top, folder, True)]
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            disk = os.path.join(root, name)
            inside = top + "/" + os.path.relpath(disk, folder).replace(os.sep, "/")
            st = os.lstat(disk)
            if stat.S_ISDIR(st.st_mode):
                found.append((inside, disk, True))
            elif stat.S_ISREG(st.st_mode):
                found.append((inside, disk, False))
            else:
                raise SystemExit(f"archive.py: {disk}: neither a folder nor a regular file")
    return sorted(found, key=lambda e: e[0].encode())


def mode_of(disk, is_dir):
    return 0o755 if is_dir or os.stat(disk).st_mode & stat.S_IXUSR else 0o644


def write_tar_gz(output, items, mtime):
    with open(output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as tar:
                for inside, disk, is_dir in items:
                    info = tarfile.TarInfo(inside + "/" if is_dir else inside)
                    info.mtime = mtime
                    info.mode = mode_of(disk, is_dir)
                    info.uid = info.gid = 0
                    info.uname = info.gname = ""
                    if is_dir:
                        info.type = tarfile.DIRTYPE
                        tar.addfile(info)
                    else:
                        with open(disk, "rb") as f:
                            data = f.read()
                        info.size = len(data)
                        tar.addfile(info, io.BytesIO(data))


def write_zip(output, items, mtime):
    # The ZIP's times are local times without a zone: written as UTC.
    when = time.gmtime(mtime)[:6]
    with zipfile.ZipFile(output, "w") as z:
        for inside, disk, is_dir in items:
            info = zipfile.ZipInfo(inside + "/" if is_dir else inside, date_time=when)
            info.create_system = 3  # Unix: the high half of external_attr is the mode
            if is_dir:
                info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10  # MS-DOS: a folder
                z.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | mode_of(disk, False)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(disk, "rb") as f:
                    z.writestr(info, f.read(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description="Writes a reproducible release archive.")
    parser.add_argument("--mtime", type=int, required=True)
    parser.add_argument("output")
    parser.add_argument("folder")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        sys.exit(f"archive.py: {args.folder}: not a folder")
    # A ZIP cannot date anything before 1980.
    if args.mtime < 315532800:
        sys.exit(f"archive.py: --mtime {args.mtime}: before 1980")
    items = entries(args.folder)
    if args.output.endswith(".tar.gz"):
        write_tar_gz(args.output, items, args.mtime)
    elif args.output.endswith(".zip"):
        write_zip(args.output, items, args.mtime)
    else:
        sys.exit(f"archive.py: {args.output}: neither .zip nor .tar.gz")


if __name__ == "__main__":
    main()
