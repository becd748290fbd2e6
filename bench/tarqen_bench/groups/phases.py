"""Where a first start of the large payload goes, phase by phase, for the
parallel image and the one-frame one: the launcher's own run sequence run by
the phase launcher, which notes the time behind its steps. Each phase is a
ratio of the like-for-like reference of the start-to-entry rows (zstd -d
into one file + two starts loading the launcher's DLLs), timed in the same
step, so that the phases of a row add up to its ratio; the real image's
start to entry is timed beside them."""
import os
import statistics
import subprocess
import time

from ..harness import clear_runs, quote, row, to_entry, windows_path, wine
from ..payloads import unpack_reference
from ..tools import BARE_SHELL, BENCH, PHASE_LAUNCHER, REFERENCE_DIR, RUNS_DIR, WINE

NAME = "phases"
INPUTS = "packed"

# The marks that the phase launcher notes, in their order, each with the
# phase that ends at it (see bench/windows/phase_launcher.cpp).
PHASES = (
    ("entry", "launcher start to its entry"),
    ("sweep", "the sweep"),
    ("data digest", "checks: header and data digest"),
    ("table", "checks: table names and frame map"),
    ("target directory", "target directory creation"),
    ("files created", "directory and file creation (main flow)"),
    ("decoded", "decode and writes (workers), closes"),
    ("relaunch", "decoder release"),
    ("host entry", "child start to its entry"),
    ("host table", "child: header and table check"),
    ("proof", "child: proof of the directory"),
    ("application entry", "child: DLL load to the application's entry"),
)


def phase_durations(attached):
    """Seconds of each phase of one first start of attached data through
    the phase launcher, from the moment this process starts it."""
    marks_file = os.path.join(BENCH, "phases.txt")
    if os.path.exists(marks_file):
        os.remove(marks_file)
    clear_runs()
    environment = dict(os.environ, TARQEN_BENCH_PHASES=windows_path(marks_file),
                       TARQEN_BENCH_ATTACHED=windows_path(attached))
    started = time.time()
    subprocess.run([WINE, PHASE_LAUNCHER, "kill-launcher"], env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    marks = {}
    with open(marks_file) as f:
        for line in f:
            name, microseconds = line.rsplit(" ", 1)
            marks[name] = int(microseconds) / 1e6 - started
    durations, previous = {}, 0.0
    for mark, _ in PHASES:
        durations[mark] = marks[mark] - previous
        previous = marks[mark]
    return durations


def rows(bench, packed):
    p = packed["large"]
    os.makedirs(REFERENCE_DIR, exist_ok=True)
    unpack = unpack_reference(p.stream, REFERENCE_DIR)
    reference, image = bench.hyperfine("phases-reference", [
        " && ".join((unpack, wine(BARE_SHELL), wine(BARE_SHELL))),
        to_entry(p.parallel_image),
    ], 5, prepare="rm -rf %s %s/*" % (quote(RUNS_DIR), quote(REFERENCE_DIR)))
    runs = 7
    samples = {"parallel": [], "one frame": []}
    phase_durations(p.parallel_attached)  # warm-up
    for _ in range(runs):
        samples["parallel"].append(phase_durations(p.parallel_attached))
        samples["one frame"].append(phase_durations(p.attached))
    ref = reference[0]
    for kind, runs_of_kind in samples.items():
        frames = p.frames if kind == "parallel" else 1
        total = statistics.median(sum(d.values()) for d in runs_of_kind)
        yield row("phases", "phase launcher, %s (%d frames): start to entry" % (kind, frames), ref, total, "s",
                  total / ref, "(information)", None,
                  "vs the like-for-like reference; the packed parallel image took %.3f s (%.3fx)" % (
                      image[0], image[0] / ref))
        for mark, description in PHASES:
            value = statistics.median(d[mark] for d in runs_of_kind)
            yield row("phases", "  %s, %s" % (description, kind), ref, value, "s", value / ref, "(information)",
                      None, "%.1f ms, %.0f %% of the start" % (1000 * value, 100 * value / total))
    # The creation again, its directory tries and its files timed apart.
    environment = dict(os.environ, TARQEN_BENCH_REPLAY="1", TARQEN_BENCH_ATTACHED=windows_path(p.attached))
    parts = []
    for _ in range(5):
        clear_runs()
        out = bench.run([WINE, PHASE_LAUNCHER], env=environment, capture_output=True, text=True).stdout.split()
        parts.append((int(out[1]) / 1e6, int(out[3]) / 1e6))
    directories = statistics.median(d for d, _ in parts)
    files = statistics.median(f for _, f in parts)
    count = p.payload.files
    yield row("phases", "  of the creation: a directory try per file", ref, directories, "s", directories / ref,
              "(information)", None, "%.1f ms for %d files, replayed" % (1000 * directories, count))
    yield row("phases", "  of the creation: the files (CREATE_NEW, close)", ref, files, "s", files / ref,
              "(information)", None, "%.1f ms, %.0f us per file, replayed" % (1000 * files, 1e6 * files / count))
    clear_runs()
