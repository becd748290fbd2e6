"""A packed console tool of a few files without the cache, piped into cat
without a display, against two bare starts piped the same way: the median,
and the slowest of 20 runs against the reference's median."""
import json
import os
import shutil

from ..harness import clear_runs, quote, row, timing_row, wine
from ..payloads import pack_command
from ..tools import APP, BARE_SHELL, BENCH

NAME = "small start"
INPUTS = None


def rows(bench, _):
    folder = os.path.join(BENCH, "payload-console-small")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(APP, os.path.join(folder, "bench_app.dll"))
    for index in range(3):
        with open(os.path.join(folder, "data%d.txt" % index), "w") as f:
            f.write("data %d\n" % index * 100)
    image = os.path.join(BENCH, "console-small.exe")
    bench.run(pack_command(folder, image, ["--console"]))
    nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY "
    piped = wine(BARE_SHELL) + " | cat >/dev/null"
    bare = nodisplay + "sh -c %s" % quote(piped + "; " + piped)
    tool = nodisplay + "sh -c %s" % quote(wine(image, "exit", "0") + " | cat >/dev/null")
    measured = bench.hyperfine("small-console", [bare, tool], 20, warmup=2)
    with open(os.path.join(BENCH, "hyperfine", "small-console.json")) as f:
        slowest = max(json.load(f)["results"][1]["times"])
    yield timing_row("small start", "small console tool, piped, no display", measured, 1.25, "vs two bare starts")
    reference = measured[0][0]
    yield row("small start", "  slowest of 20 runs", {"median": reference, "spread": 0.0},
              {"median": slowest, "spread": 0.0}, "s", slowest / reference, "< 2.00x", slowest / reference < 2.0,
              "no run waits for the desktop process")
    clear_runs()
