"""The launcher's removal (bench_removal_timer, the whole process) of 20,000
small files, spread over 100 directories and in one directory (the shape of
the tree that a level swap once emptied), against the same tree removed by
`cmd /c rmdir /s /q` under Wine, and, for information, by `rm -rf`
natively. The tree is made anew before every run, natively
(removal_tree.py)."""
import os
import shutil
import sys

from ..harness import quote, timing_row, wine
from ..tools import DRIVE_C, REMOVAL_TIMER

NAME = "removal"
INPUTS = None

# The removal of a large tree, as the end of a run and the sweep remove.
REMOVAL_FILES = 20_000
REMOVAL_SPREAD = 100
TREE_MAKER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "removal_tree.py")


def rows(bench, _):
    tree = os.path.join(DRIVE_C, "bench-removal", "tree")
    windows_tree = "C:\\bench-removal\\tree"
    try:
        for spread, runs in ((REMOVAL_SPREAD, 3), (1, 3)):
            prepare = "%s %s %s %d %d" % (quote(sys.executable), quote(TREE_MAKER), quote(tree), spread,
                                          REMOVAL_FILES)
            shape = "%d files in %d directories" % (REMOVAL_FILES, spread) if spread > 1 else \
                "%d files in one directory" % REMOVAL_FILES
            candidate = wine(REMOVAL_TIMER, windows_tree)
            native_t, timer_t = bench.hyperfine("removal-native-%d" % spread, ["rm -rf %s" % quote(tree), candidate],
                                                runs, prepare=prepare, warmup=0)
            yield timing_row("removal", "removal of %s vs rm -rf natively" % shape, (native_t, timer_t), None,
                             "whole process under Wine against Linux alone")
            if spread > 1:
                cmd_t, timer_t = bench.hyperfine("removal-cmd", [
                    wine("cmd", "/c", "rmdir", "/s", "/q", windows_tree), candidate],
                    runs, prepare=prepare, warmup=0)
                yield timing_row("removal", "removal of %s vs rmdir /s /q" % shape, (cmd_t, timer_t), 1.0,
                                 "whole processes, both under Wine")
    finally:
        shutil.rmtree(os.path.dirname(tree), ignore_errors=True)
