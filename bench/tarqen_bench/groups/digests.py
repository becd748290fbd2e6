"""What the digests cost a start, start to entry: the packed image against
the same launcher and stream without the digest record, side by side. With
digests, the launcher run checks the data digest before it writes anything,
and the host run proves every file's content before it loads the DLL;
without them the host run still proves names and sizes."""
from ..harness import clear_runs, quote, timing_row, to_entry
from ..tools import RUNS_DIR

NAME = "digests"
INPUTS = "packed"


def rows(bench, packed):
    prepare = "rm -rf %s" % quote(RUNS_DIR)
    for name, p in packed.items():
        runs = 10 if name == "large" else 20
        measured = bench.hyperfine("digests-" + name, [
            to_entry(p.undigested_image),
            to_entry(p.image),
        ], runs, prepare=prepare)
        yield timing_row("digests", "digest cost per start, %s payload" % name, measured, 1.05,
                         "start to entry with the digest record vs the same stream without it")
    clear_runs()
