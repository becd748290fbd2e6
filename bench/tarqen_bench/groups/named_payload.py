"""--parallel-extraction without a count on Wine's PE files taken by name,
where near-copies of each other sit side by side so that frames cost more
size than on the stride's pick: the stream at the count picked against the
one-frame stream, and the first start to the application's entry against the
same folder packed sequentially and against the like-for-like reference of
the extraction rows."""
import os

from .. import layout
from ..harness import clear_runs, quote, row, timing_row, to_entry, wine
from ..payload import files_in_order, make_folder
from ..payloads import ENTRY, pack_command, save, unpack_reference
from ..tools import APP, BARE_SHELL, BENCH, PACKER, REAL_FILES, REFERENCE_DIR, RUNS_DIR

NAME = "taken by name"
INPUTS = None

# The payload of the rows: the bench application and Wine's PE files in name
# order up to this many bytes (123 of them, 124 files).
NAMED_PAYLOAD_BYTES = 151_000_000


def rows(bench, _):
    folder = os.path.join(BENCH, "payload-named")
    make_folder(folder, APP, REAL_FILES, NAMED_PAYLOAD_BYTES, named=True)
    order = files_in_order(folder, ENTRY)
    size = sum(os.path.getsize(os.path.join(folder, n.replace("\\", os.sep))) for n in order)
    what = "%d files taken by name (%.0f MB)" % (len(order), size / 1e6)
    sequential = os.path.join(BENCH, "named.exe")
    parallel = os.path.join(BENCH, "named.parallel.exe")
    bench.run(pack_command(folder, sequential))
    bench.run(pack_command(folder, parallel, ["--parallel-extraction"]))
    one, framed = layout.image_layout(PACKER, sequential), layout.image_layout(PACKER, parallel)
    ratio = framed.stream.size / one.stream.size
    yield row("taken by name", "stream size, parallel extraction, %s" % what, one.stream.size, framed.stream.size,
              "bytes", ratio, "<= 1.10x", ratio <= 1.10,
              "%d frames (the count the packer picked) vs the one-frame stream" % framed.frames)
    with open(sequential, "rb") as f:
        f.seek(one.stream.offset)
        stream = save(f.read(one.stream.size), os.path.join(BENCH, "named.stream.zst"))
    os.makedirs(REFERENCE_DIR, exist_ok=True)
    unpack = unpack_reference(stream, REFERENCE_DIR)
    reference, one_frame, frames = bench.hyperfine("named-start", [
        " && ".join((unpack, wine(BARE_SHELL), wine(BARE_SHELL))), to_entry(sequential), to_entry(parallel),
    ], 9, prepare="rm -rf %s %s/*" % (quote(RUNS_DIR), quote(REFERENCE_DIR)))
    yield timing_row("taken by name", "first start to the application's entry, parallel vs sequential, %s" % what,
                     (one_frame, frames), 0.60,
                     "%d frames vs the same folder packed without --parallel-extraction" % framed.frames)
    yield timing_row("taken by name", "first start to the application's entry, parallel, %s, like for like" % what,
                     (reference, frames), None,
                     "vs zstd -d of the one-frame stream into one file + two bare starts loading the launcher's DLLs")
    clear_runs()
