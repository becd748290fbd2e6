"""Pack time of the large payload by today's packer against the packer of
BASELINE_COMMIT, the same folder and options, in turns; and of the bench
application alone, whose pack is little but the making of the image (the
link, for the baseline)."""
import os
import shutil

from ..harness import Start, timing_row
from ..payloads import pack_command
from ..tools import APP, BENCH, OUT, ROOT

NAME = "baseline"
INPUTS = "payloads"

# The packer that the pack-time rows compare today's with: the commit that
# the packer's own image writer started from, the last whose packer links
# every image through the cross toolchain (packer/image_link.cpp). Built once
# into BASELINE by build_baseline_packer, with this tree's Windows libzstd.
BASELINE_COMMIT = "e67ace06aa08482a8507363ccbc0aa34121bd60e"
BASELINE = os.path.join(BENCH, "baseline")
BASELINE_PACKER = os.path.join(BASELINE, "out", "host", "packer", "tarqen-pack")
ZSTD_WINDOWS = os.path.join(OUT, "deps", "zstd", "windows")


def build_baseline_packer(bench):
    """The packer of BASELINE_COMMIT, built where it is missing: a detached
    worktree of the commit, the packer alone of its host tree, and of its
    Windows tree only the libraries that its link recipe names (the recipe
    is written when the tree is configured)."""
    windows = os.path.join(BASELINE, "out", "windows")
    recipe = os.path.join(windows, "launcher_link_recipe.txt")
    if not os.path.exists(os.path.join(BASELINE, ".git")):
        bench.log("bench: building the packer of %s into %s" % (BASELINE_COMMIT[:12], BASELINE))
        shutil.rmtree(BASELINE, ignore_errors=True)
        bench.run(["git", "-C", ROOT, "worktree", "prune"])
        bench.run(["git", "-C", ROOT, "worktree", "add", "--detach", BASELINE, BASELINE_COMMIT], **bench.quietly())
    quiet = bench.quietly(cwd=BASELINE)
    if not os.path.exists(os.path.join(BASELINE, "out", "host", "build.ninja")):
        bench.run(["cmake", "--preset", "host"], **quiet)
    bench.run(["ninja", "-C", os.path.join(BASELINE, "out", "host"), "packer/tarqen-pack"], **quiet)
    if not os.path.exists(os.path.join(windows, "build.ninja")):
        bench.run(["cmake", "--preset", "windows", "-DTARQEN_ZSTD_WINDOWS_ROOT=" + ZSTD_WINDOWS], **quiet)
    libraries = []
    with open(recipe) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key.endswith("library") and value.startswith(windows + os.sep):
                libraries.append(os.path.relpath(value, windows))
    bench.run(["ninja", "-C", windows] + libraries, **quiet)


def against_baseline(bench, folder, name, extra, runs, warmup=0):
    """The pack of folder by the packer of BASELINE_COMMIT and by today's,
    the same options, in turns: (baseline, today's)."""
    output = os.path.join(BENCH, name)
    return bench.interleaved([Start(pack_command(folder, output + ".baseline.exe", extra, BASELINE_PACKER)),
                              Start(pack_command(folder, output + ".exe", extra))], runs, warmup)


def rows(bench, payloads):
    build_baseline_packer(bench)
    note = "today's packer vs the one of %s (links every image), same folder and options, in turns" % (
        BASELINE_COMMIT[:12])
    folder = payloads["large"].folder
    # A pack of this folder varies by a tenth from run to run on a shared
    # machine (two builds of one commit measured 0.91x to 1.20x with three
    # to seven runs): the goal's row gets the most runs.
    yield timing_row("pack", "pack time, large payload, against the packer of %s" % BASELINE_COMMIT[:7],
                     against_baseline(bench, folder, "large.against-baseline", [], 7), 1.00, note)
    yield timing_row("pack", "pack time, large payload, parallel extraction, against the packer of %s" % (
        BASELINE_COMMIT[:7]), against_baseline(bench, folder, "large.against-baseline-parallel",
                                               ["--parallel-extraction"], 5), None, note)
    alone = os.path.join(BENCH, "payload-app-alone")
    os.makedirs(alone, exist_ok=True)
    shutil.copy(APP, os.path.join(alone, "bench_app.dll"))
    yield timing_row("pack", "pack time, the bench application alone, against the packer of %s" % (
        BASELINE_COMMIT[:7]), against_baseline(bench, alone, "alone.against-baseline", [], 11, warmup=1), None,
        note + ": the making of the image, nearly nothing to compress")
