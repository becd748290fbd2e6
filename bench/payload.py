#!/usr/bin/env python3
"""Payload folders and attached data for the bench and the robustness runs.

  payload.py select SOURCE BYTES          deterministic list of real files
  payload.py folder DEST ENTRY SOURCE BYTES
                                          a folder: ENTRY, and below files\\ the
                                          selected files and one empty file
  payload.py named DEST ENTRY SOURCE BYTES
                                          a folder: ENTRY, and below files\\ the
                                          files of SOURCE in name order while
                                          their sizes add up to at most BYTES
  payload.py attached OUT FOLDER ENTRY    attached data of a folder
  payload.py truncations DATA OUTDIR      cuts of attached data at the places
                                          that matter, cut_NN.bin
  payload.py mutate-flags DATA OUT        the first entry's flags set to 9

The attached data is the launcher's format (attached_data_format.py), its
table in the packer's order (the entry file first, the others sorted by
relative name), then one zstd frame over all contents in table order, made by
the zstd command with the packer's defaults (level 19, window 2^27, a content
checksum, no content size); without digests (the test tool seals it).
"""
import os
import shutil
import subprocess
import sys
import threading

import attached_data_format as layout


def select(source, target):
    """Real files of SOURCE adding up to just under target bytes, chosen by a
    fixed stride over the sorted names, so that the pick is spread over the
    folder and the same on every run."""
    names = sorted(n for n in os.listdir(source) if os.path.isfile(os.path.join(source, n)))
    chosen, total = [], 0
    count = len(names)
    for step in range(count):
        name = names[(step * 7) % count]
        size = os.path.getsize(os.path.join(source, name))
        if total + size > target:
            continue
        chosen.append(name)
        total += size
        if total > target * 0.98:
            break
    return sorted(chosen)


def by_name(source, target):
    """The files of SOURCE in name order as long as their sizes add up to at
    most target bytes: names that differ only in a number (d3dx9_24.dll to
    d3dx9_43.dll) side by side, near-copies of each other."""
    chosen, total = [], 0
    for name in sorted(n for n in os.listdir(source) if os.path.isfile(os.path.join(source, n))):
        total += os.path.getsize(os.path.join(source, name))
        if total > target:
            break
        chosen.append(name)
    return chosen


def files_in_order(folder, entry):
    relative = []
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            relative.append(os.path.relpath(path, folder).replace(os.sep, "\\"))
    others = sorted(r for r in relative if r != entry)
    return [entry] + others


def table_of(folder, entry):
    """The file table that the packer writes for the folder."""
    order = files_in_order(folder, entry)
    return layout.table([(name, os.path.getsize(os.path.join(folder, name.replace("\\", os.sep)))) for name in order])


def attached_data(folder, entry):
    order = files_in_order(folder, entry)
    table = table_of(folder, entry)
    zstd = subprocess.Popen(["zstd", "-q", "-19", "--long=27", "-T0", "--check", "--no-content-size", "-c"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(zstd.stdout.read()))
    reader.start()
    for name in order:
        with open(os.path.join(folder, name.replace("\\", os.sep)), "rb") as f:
            shutil.copyfileobj(f, zstd.stdin, 1 << 20)
    zstd.stdin.close()
    reader.join()
    if zstd.wait() != 0:
        sys.exit("payload.py: zstd failed")
    stream = chunks[0]
    return layout.header(len(table), len(stream)) + table + stream


def truncation_points(data):
    """Cuts inside the header, inside the first entry (fixed part and name),
    just before the table's end, at a few places of the stream, and inside
    the digest record."""
    table_size, stream_size = layout.read_header(data)
    table_end = layout.HEADER_BYTES + table_size
    head = layout.HEADER_BYTES
    points = [0, 8, head - 1, head, head + 4, head + 11, head + 14, table_end - 1, table_end, table_end + 1,
              table_end + stream_size // 3, table_end + stream_size // 2, table_end + stream_size - 1,
              len(data) - 1]
    return [min(p, len(data) - 1) for p in points]


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "select":
        for name in select(argv[2], int(argv[3])):
            print(name)
    elif command in ("folder", "named"):
        dest, entry, source, target = argv[2], argv[3], argv[4], int(argv[5])
        if os.path.exists(dest):
            shutil.rmtree(dest)
        os.makedirs(os.path.join(dest, "files"))
        shutil.copyfile(entry, os.path.join(dest, os.path.basename(entry)))
        for name in (select if command == "folder" else by_name)(source, target):
            shutil.copyfile(os.path.join(source, name), os.path.join(dest, "files", name))
        if command == "folder":
            open(os.path.join(dest, "files", "empty.dat"), "wb").close()
    elif command == "attached":
        out, folder, entry = argv[2], argv[3], argv[4]
        data = attached_data(folder, entry)
        with open(out + ".tmp", "wb") as f:
            f.write(data)
        os.replace(out + ".tmp", out)
    elif command == "truncations":
        data = open(argv[2], "rb").read()
        os.makedirs(argv[3], exist_ok=True)
        for index, point in enumerate(truncation_points(data)):
            with open(os.path.join(argv[3], "cut_%02d.bin" % index), "wb") as f:
                f.write(data[:point])
    elif command == "mutate-flags":
        data = bytearray(open(argv[2], "rb").read())
        layout.set_first_flags(data, 9)
        open(argv[3], "wb").write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
