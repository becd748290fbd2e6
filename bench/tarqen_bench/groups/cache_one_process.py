"""Starts from the cache in one process, start to exit, each against the
same files installed in an ordinary folder (the DLL road through a bare host
program beside the DLL, the EXE road by starting the EXE), or against the
start without the cache."""
import os
import shutil
import subprocess
import time

from ..folders import exe_payload_folder, many_files_folder
from ..harness import clear_runs, quote, row, timing_row, wine
from ..payloads import pack_command
from ..tools import BARE_SHELL, BENCH, DRIVE_C, INSTALLED_HOST, PACKER, RUNS_DIR, WINE
from .cache import CACHE_ROOT, CACHE_SPEC, CLEAR, filled_cache_image

NAME = "cache in one process"
INPUTS = "packed"

# The same files installed in an ordinary folder: the reference of a start
# from the cache.
INSTALLED_ROOT = os.path.join(DRIVE_C, "bench-installed")


def installed_copy(folder, name, host=True):
    """folder copied to an ordinary folder of the prefix, with the bare host
    program beside the DLL (host), once per bench run."""
    target = os.path.join(INSTALLED_ROOT, name)
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(folder, target)
    if host:
        shutil.copy(INSTALLED_HOST, os.path.join(target, "host.exe"))
    return target


def exits(image):
    return wine(image, "exit", "0")


def rows(bench, packed):
    try:
        for name, p in packed.items():
            cached = filled_cache_image(bench, p.payload.folder, name, "exit", "0")
            installed = installed_copy(p.payload.folder, name)
            measured = bench.hyperfine("one-process-hit-" + name,
                                       [exits(os.path.join(installed, "host.exe")), exits(cached)],
                                       10 if name == "large" else 20, warmup=2)
            yield timing_row("cache in one process", "hit, %s payload, DLL road" % name, measured, 1.15,
                             "vs the same files installed, started by a bare host program")
        large = packed["large"]
        cached = os.path.join(BENCH, "large.cache.exe")
        measured = bench.hyperfine("one-process-miss-large", [exits(large.image), exits(cached)], 10, prepare=CLEAR)
        yield timing_row("cache in one process", "miss, large payload", measured, 0.75,
                         "fill, proof, record and the application in one process vs the start without the cache")
        folder = exe_payload_folder(large.payload)
        image = os.path.join(BENCH, "exe-large.cache.exe")
        bench.run([PACKER, "--quiet", "--entry", "velmora_tool.exe", "--product", "Velmora", "--version", "1.2.27",
                   "--cache", "--target-spec", CACHE_SPEC, "--output", image, folder])
        installed = installed_copy(folder, "exe-large", host=False)
        tool = wine(image)
        bench.run(["sh", "-c", CLEAR + " && " + tool + " >/dev/null"])
        direct = wine(os.path.join(installed, "velmora_tool.exe")) + " >/dev/null; " + wine(BARE_SHELL)
        measured = bench.hyperfine("one-process-hit-exe", [direct, tool + " >/dev/null"], 10, warmup=2)
        yield timing_row("cache in one process", "hit, EXE road, a small EXE with 150 MB of files", measured, 1.15,
                         "vs the EXE started from the installed folder plus one bare start")
        many = many_files_folder(100)
        plain, cached = os.path.join(BENCH, "many.exe"), filled_cache_image(bench, many, "many", "exit", "0")
        bench.run(pack_command(many, plain))
        measured = bench.hyperfine("one-process-hit-many", [exits(plain), exits(cached)], 10,
                                   prepare="rm -rf %s" % quote(RUNS_DIR), warmup=1)
        yield timing_row("cache in one process", "hit, 10,000 small files in 100 folders", measured, 0.10,
                         "listings against the record vs the same folder's start without the cache")
        yield crowd_row(bench, os.path.join(BENCH, "large.cache.exe"))
    finally:
        shutil.rmtree(CACHE_ROOT, ignore_errors=True)
        shutil.rmtree(INSTALLED_ROOT, ignore_errors=True)
        clear_runs()


def crowd_row(bench, cached):
    """20 first starts at once: every one ends with the application's own
    code, and one cache directory (with its record) is all that is left."""
    bench.run(["sh", "-c", CLEAR])
    began = time.time()
    starts = [subprocess.Popen([WINE, cached, "exit", "7"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
              for _ in range(20)]
    codes = [start.wait(timeout=600) for start in starts]
    took = time.time() - began
    left = []
    for product in os.listdir(CACHE_ROOT):
        left += os.listdir(os.path.join(CACHE_ROOT, product))
    directories = [name for name in left if not name.endswith(".listing")]
    met = codes.count(7) == 20 and len(directories) == 1
    return row("cache in one process", "20 first starts at once, large payload", None,
               {"median": took, "spread": 0.0}, "s", None, "one fill, 20 runs", met,
               "exit codes %s; left: %s" % (sorted(set(codes)), ", ".join(sorted(left))))
