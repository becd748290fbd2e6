"""Three images of the small payload that differ only in their target spec:
one whose last component holds no {PID} (never swept: the reference), one
swept in an empty parent, one swept in a parent crowded with unrelated
entries, half of them names the listing brings (run_*_*_*) that are one
character off a start's shape. Each start runs to its end, so every parent
stays as it was."""
import os
import shutil

from ..harness import row, wine
from ..payloads import pack_command
from ..tools import BENCH, DRIVE_C

NAME = "sweep"
INPUTS = "payloads"

# The sweep at every launcher start, with the bounds it promises to keep.
SWEEP_TIME_LIMIT = 0.100
SWEEP_CROWD = 2000


def rows(bench, payloads):
    p = payloads["small"]
    specs = {"none": "C:\\bench-sweep-none\\run_{TIME_US}_{RANDOM}",
             "empty": "C:\\bench-sweep-empty\\run_{PID}_{TIME_US}_{RANDOM}",
             "crowded": "C:\\bench-sweep-crowded\\run_{PID}_{TIME_US}_{RANDOM}"}
    images = {}
    for name, spec in specs.items():
        images[name] = os.path.join(BENCH, "sweep-%s.exe" % name)
        bench.run(pack_command(p.folder, images[name], ["--target-spec", spec, "--level", "3"]))
        folder = os.path.join(DRIVE_C, "bench-sweep-" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    crowded = os.path.join(DRIVE_C, "bench-sweep-crowded")
    for i in range(SWEEP_CROWD):
        os.makedirs(os.path.join(crowded, "run_0%d_123456_AAAAAAAAAAA" % (i + 1)))
        with open(os.path.join(crowded, "unrelated-%05d.txt" % i), "w") as f:
            f.write("x")
    try:
        none_t, empty_t, crowded_t = bench.hyperfine("sweep", [
            wine(images[name], "exit", "0") for name in ("none", "empty", "crowded")
        ], 15, warmup=2)
        left = [n for n in os.listdir(crowded) if not n.startswith("unrelated-") and not n.startswith("run_0")]
        for name, measured in (("empty parent", empty_t), ("%d entries in the parent" % (2 * SWEEP_CROWD), crowded_t)):
            excess = measured[0] - none_t[0]
            bound = (none_t[0] + SWEEP_TIME_LIMIT) / none_t[0]
            yield row("sweep", "start with the sweep, %s" % name, {"median": none_t[0], "spread": none_t[1]},
                      {"median": measured[0], "spread": measured[1]}, "s", measured[0] / none_t[0],
                      "<= %.2fx (+%d ms)" % (bound, SWEEP_TIME_LIMIT * 1000), measured[0] / none_t[0] <= bound,
                      "whole start, small payload, vs a spec that is never swept; %+.1f ms per start%s" % (
                          excess * 1000, "; left: %s" % " ".join(left) if left else ""))
    finally:
        for name in specs:
            shutil.rmtree(os.path.join(DRIVE_C, "bench-sweep-" + name), ignore_errors=True)
