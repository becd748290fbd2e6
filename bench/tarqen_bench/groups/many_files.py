"""A start to the entry of 100,000 small files in 1,000 folders, packed with
--parallel-extraction (the count it picks) against the same folder packed
sequentially; and, for information, with four frames forced."""
import os

from .. import layout
from ..folders import many_files_folder
from ..harness import clear_runs, quote, same_bytes, shell, timing_row, to_entry
from ..payloads import pack_command
from ..tools import BENCH, PACKER, RUNS_DIR

NAME = "many files"
INPUTS = None


def rows(bench, _):
    folder = many_files_folder(1000)
    images = {}
    for kind, extra in (("sequential", []), ("parallel", ["--parallel-extraction"]),
                        ("four frames", ["--parallel-extraction=4"])):
        images[kind] = os.path.join(BENCH, "many.%s.exe" % kind.replace(" ", "-"))
        bench.run(pack_command(folder, images[kind], extra))
    frames = layout.image_layout(PACKER, images["parallel"]).frames
    sequential, parallel, forced = bench.hyperfine("many-files", [to_entry(images[k]) for k in (
        "sequential", "parallel", "four frames")], 2, prepare="rm -rf %s" % quote(RUNS_DIR), warmup=0)
    yield timing_row("many files", "start to entry, parallel vs sequential, 100,000 small files in 1,000 folders",
                     (sequential, parallel), 1.00, "%d frame(s) picked vs the folder packed without the option%s" % (
                         frames, same_bytes(images["sequential"], images["parallel"])))
    yield timing_row("many files", "start to entry, 4 frames forced vs sequential, 100,000 small files",
                     (sequential, forced), None, "--parallel-extraction=4: what the rule avoids")
    clear_runs()
    inspected = lambda *form: shell(PACKER, "inspect", *form, images["sequential"]) + " >/dev/null"
    verify, short = bench.hyperfine("inspect-many", [inspected("--verify"), inspected()], 3)
    yield timing_row("many files", "inspect's short form vs --verify, 100,000 small files", (verify, short), 0.10,
                     "the short form reads the headers and the table alone")
