"""Payload folders for the bench and the robustness runs, and cuts and
changes of their attached data:

  python3 -m tarqen_bench.payload select SOURCE BYTES
      deterministic list of real files
  python3 -m tarqen_bench.payload folder DEST ENTRY SOURCE BYTES
      a folder: ENTRY, and below files\\ the selected files and one empty file
  python3 -m tarqen_bench.payload named DEST ENTRY SOURCE BYTES
      a folder: ENTRY, and below files\\ the files of SOURCE in name order
      while their sizes add up to at most BYTES
  python3 -m tarqen_bench.payload truncations PACKER DATA OUTDIR
      cuts of attached data at the places that matter, cut_NN.bin
  python3 -m tarqen_bench.payload mutate-flags PACKER DATA OUT
      the first entry's flags set to 9

The attached data itself is the packer's (`tarqen attached-data`, or a
packed image); where its parts lie comes from the inspector (layout.py)."""
import os
import shutil
import sys

from . import layout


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


def make_folder(dest, entry, source, target, named=False):
    """dest anew: the entry file, and below files\\ the selection of source
    and one empty file; named: the files by_name picks, and no empty file."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.makedirs(os.path.join(dest, "files"))
    shutil.copyfile(entry, os.path.join(dest, os.path.basename(entry)))
    for name in (by_name if named else select)(source, target):
        shutil.copyfile(os.path.join(source, name), os.path.join(dest, "files", name))
    if not named:
        open(os.path.join(dest, "files", "empty.dat"), "wb").close()


def files_in_order(folder, entry):
    """The relative names of the folder's files in the packer's table order:
    the entry first, the others sorted."""
    relative = []
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            relative.append(os.path.relpath(path, folder).replace(os.sep, "\\"))
    others = sorted(r for r in relative if r != entry)
    return [entry] + others


def truncation_points(parts):
    """Cuts of attached data of the layout parts (relative): inside the
    header, inside the first entry (its flags, its size, two bytes into its
    name), just before and behind the table's end, at a few places of the
    stream, and inside the digest record."""
    header, table, stream = parts.header, parts.table, parts.stream
    flags_offset, flags_bytes = table.field("flags")
    size_offset, size_bytes = table.field("size")
    entry_size_end = table.offset + size_offset + size_bytes
    points = [0, header.offset + header.field("streamSize")[0], header.end - 1, table.offset,
              table.offset + flags_offset + flags_bytes, entry_size_end - 1, entry_size_end + 2,
              table.end - 1, table.end, table.end + 1, stream.offset + stream.size // 3,
              stream.offset + stream.size // 2, stream.end - 1, parts.attached.end - 1]
    return [min(p, parts.attached.end - 1) for p in points]


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "select" and len(argv) == 4:
        for name in select(argv[2], int(argv[3])):
            print(name)
    elif command in ("folder", "named") and len(argv) == 6:
        make_folder(argv[2], argv[3], argv[4], int(argv[5]), named=command == "named")
    elif command == "truncations" and len(argv) == 5:
        packer, data_file, folder = argv[2:]
        data = open(data_file, "rb").read()
        os.makedirs(folder, exist_ok=True)
        for index, point in enumerate(truncation_points(layout.data_layout(packer, data_file))):
            with open(os.path.join(folder, "cut_%02d.bin" % index), "wb") as f:
                f.write(data[:point])
    elif command == "mutate-flags" and len(argv) == 5:
        packer, data_file, out = argv[2:]
        parts = layout.data_layout(packer, data_file)
        # The table's part begins with the first entry's record.
        data = parts.with_field(open(data_file, "rb").read(), parts.table, "flags", 9)
        with open(out, "wb") as f:
            f.write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
