#!/usr/bin/env python3
"""Zips the files below a folder into an archive that depends on their names and contents only.

    zip_folder.py FOLDER OUT.zip

Entries are named by their path relative to FOLDER with "/" separators, in name order, deflated,
with one fixed time and mode, and no extra fields, so the same files always give the same bytes.
"""
import os
import sys
import zipfile


def main(folder, out):
    names = []
    for root, _dirs, files in os.walk(folder):
        for f in files:
            names.append(os.path.relpath(os.path.join(root, f), folder).replace(os.sep, "/"))
    names.sort()
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            with open(os.path.join(folder, name), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: zip_folder.py FOLDER OUT.zip")
    main(sys.argv[1], sys.argv[2])
