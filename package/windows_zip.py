#!/usr/bin/env python3
"""Writes the zip of tarqen.exe for Windows hosts, the same bytes for the
same files: one folder, the files in sorted order, every entry with the
same fixed date and mode, nothing of the machine that wrote it.

    windows_zip.py OUTPUT.zip FOLDER FILE...
"""
import os
import sys
import zipfile

# The earliest date a zip entry can carry: no build's time goes in.
FIXED_DATE = (1980, 1, 1, 0, 0, 0)


def main(arguments):
    if len(arguments) < 3:
        sys.exit(__doc__.strip())
    output, folder, files = arguments[0], arguments[1], arguments[2:]
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for path in sorted(files, key=os.path.basename):
            entry = zipfile.ZipInfo(folder + "/" + os.path.basename(path), FIXED_DATE)
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(entry, source.read(), compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    main(sys.argv[1:])
