"""What the size of a packed image costs its process start. The folder of
150 MB of incompressible files is packed as a user packs it, and the image
started up to the launcher's entry: a copy of it whose settings record the
launcher refuses at its first step, so that the time is the start of the
process and nothing of the launcher's work. The reference is a bare program
with the launcher's imports (KERNEL32, msvcrt, SHELL32) that does nothing;
beside it, the same launcher in a small image ended the same way, and the
packed image unchanged (first start to the application's entry)."""
import os
import shutil

from ..folders import incompressible_folder
from ..harness import Start, clear_runs, timing_row
from ..payloads import pack_command
from ..tools import APP, BARE_SHELL, BENCH, FRAMED_DATA_TOOL, WINE

NAME = "image start"
INPUTS = None

HEADER_MESSAGE = "Error, couldn't find attached data header."


def unsound_record_image(bench, image, name):
    """A copy of a packed image with a flag that no launcher knows set in its
    settings record (made by the host tree's test tool, through the record's
    one layout): a start of it ends at the launcher's very first step, the
    check of that record, with the header message and exit 2. What it costs
    is the process start: the loader mapping (or copying) the image, its
    imports and the C runtime's start-up."""
    copy = os.path.join(BENCH, name + ".exe")
    bench.run([FRAMED_DATA_TOOL, "unsound-record", image, copy])
    return copy


def rows(bench, _):
    folder = incompressible_folder()
    image = os.path.join(BENCH, "incompressible.exe")
    # Level 1: the bytes stay the same size at any level, only the pack is faster.
    bench.run(pack_command(folder, image, ["--level", "1"]))
    # The bench application alone.
    small_folder = os.path.join(BENCH, "start-small")
    os.makedirs(small_folder, exist_ok=True)
    shutil.copy(APP, small_folder)
    small_image = os.path.join(BENCH, "start.small.exe")
    bench.run(pack_command(small_folder, small_image, ["--level", "1"]))
    large = unsound_record_image(bench, image, "start.unsound-large")
    small = unsound_record_image(bench, small_image, "start.unsound-small")
    shell_t, small_t, large_t, whole = bench.interleaved([
        Start([WINE, BARE_SHELL]),
        Start([WINE, small], 2, HEADER_MESSAGE),
        Start([WINE, large], 2, HEADER_MESSAGE),
        Start([WINE, image, "kill-launcher"], prepare=clear_runs),
    ], 15)
    megabytes = os.path.getsize(image) / 1e6
    yield timing_row("image start", "start of a packed 150 MB image to its entry against a bare program's start",
                     (shell_t, large_t), 1.05,
                     "the %.0f MB image to its first step (a settings record it refuses, exit 2) vs a program with "
                     "the launcher's imports that does nothing" % megabytes)
    yield timing_row("image start", "  the same against the launcher in a %.1f MB image" % (
        os.path.getsize(small) / 1e6), (small_t, large_t), None,
        "both ended at the same first step: the cost of the image's size alone")
    yield timing_row("image start", "  the packed 150 MB image unchanged: first start to the application's entry",
                     (shell_t, whole), None, "the image of the folder itself, extraction included, vs a bare start")
    clear_runs()
