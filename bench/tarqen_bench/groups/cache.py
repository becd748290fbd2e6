"""Starts of a cache image, start to the application's entry, side by side
with the same folder's image without the cache: a hit (every file's digest
checked), a miss, and twenty first starts at once."""
import os
import shutil

from ..folders import many_files_folder
from ..harness import clear_runs, quote, timing_row, to_entry, wine
from ..payloads import pack_command
from ..tools import BARE_SHELL, BENCH, DRIVE_C, RUNS_DIR

NAME = "cache"
INPUTS = "packed"

# Cache images keep their extraction here (Program Files: where an elevated
# image must keep it; every file's digest is checked at each hit).
CACHE_ROOT = os.path.join(DRIVE_C, "Program Files", "bench-cache")
CACHE_SPEC = "C:\\Program Files\\bench-cache\\{PRODUCT}\\{VERSION}_{CONTENT_ID}"
# The shell command that empties the cache and the runs of the bench's images.
CLEAR = "rm -rf %s %s" % (quote(CACHE_ROOT), quote(RUNS_DIR))


def filled_cache_image(bench, folder, name, *arguments):
    """The folder packed with --cache (the bench's launcher otherwise), its
    cache filled from nothing by one start with the arguments given."""
    image = os.path.join(BENCH, name + ".cache.exe")
    bench.run(pack_command(folder, image, ["--cache", "--target-spec", CACHE_SPEC]))
    bench.run(["sh", "-c", CLEAR + " && " + wine(image, *arguments)])
    return image


def rows(bench, packed):
    try:
        for name, p in packed.items():
            cached = filled_cache_image(bench, p.payload.folder, name, "kill-launcher")
            runs = 10 if name == "large" else 20
            if name == "small":
                bare = wine(BARE_SHELL) + " && " + wine(BARE_SHELL)
                measured = bench.hyperfine("cache-hit-small", [bare, to_entry(cached)], runs, warmup=2)
                yield timing_row("cache", "hit, start to entry, small payload", measured, 1.10,
                                 "vs two bare starts of a program loading the launcher's DLLs")
            else:
                measured = bench.hyperfine("cache-hit-large", [to_entry(p.image), to_entry(cached)], runs,
                                           prepare="rm -rf %s" % quote(RUNS_DIR), warmup=2)
                yield timing_row("cache", "hit, start to entry, large payload", measured, 0.45,
                                 "every file's digest checked, vs the same folder's start without the cache")
            measured = bench.hyperfine("cache-miss-" + name, [to_entry(p.image), to_entry(cached)], runs, prepare=CLEAR)
            yield timing_row("cache", "miss, start to entry, %s payload" % name, measured, 1.05,
                             "extraction, proof and publication vs the start without the cache")
        many = many_files_folder(100)
        plain, cached = os.path.join(BENCH, "many.exe"), filled_cache_image(bench, many, "many", "kill-launcher")
        bench.run(pack_command(many, plain))
        measured = bench.hyperfine("cache-hit-many", [to_entry(plain), to_entry(cached)], 10,
                                   prepare="rm -rf %s" % quote(RUNS_DIR), warmup=1)
        yield timing_row("cache", "hit, 10,000 small files in 100 folders", measured, 0.25,
                         "vs the same folder's start without the cache")
        cached = os.path.join(BENCH, "large.cache.exe")
        crowd = "for i in $(seq 20); do %s & done; wait" % to_entry(cached)
        measured = bench.hyperfine("cache-crowd", [to_entry(cached), crowd], 5, prepare=CLEAR, warmup=0)
        yield timing_row("cache", "20 concurrent first starts, large payload", measured, None,
                         "total time of 20 at once (one extracts, 19 wait and check) vs one first start")
    finally:
        shutil.rmtree(CACHE_ROOT, ignore_errors=True)
        clear_runs()
