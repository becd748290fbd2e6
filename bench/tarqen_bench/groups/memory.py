"""Peak resident size of a launcher run of both payloads, one frame and
parallel, against a bare program's; and a parallel launcher given frames
that declare windows larger than it allows."""
import os
import shutil
import statistics

from ..harness import clear_runs, row
from ..tools import APP, BARE, BENCH, FRAMED_DATA_TOOL, PACKER, WINE

NAME = "memory"
INPUTS = "packed"

MiB = 1 << 20
# The frames of the row "frames declaring 128 MiB windows".
WIDE_WINDOW_FRAMES = 4


def median_launcher_peak(bench, image, kind):
    """The median peak resident size of three runs of image, which must end with 0."""
    values = []
    for _ in range(3):
        value, code = bench.peak_rss([WINE, image, "exit", "0"])
        if code != 0:
            raise RuntimeError("%s run ended with %d" % (kind, code))
        values.append(value)
    clear_runs()
    return statistics.median(values)


def rows(bench, packed):
    # Wine reports no memory counters of another process (they read as 0),
    # so the peak resident size comes from Linux: the launcher is the process
    # that ./cmake/wine-exec becomes.
    bare = statistics.median(bench.peak_rss([WINE, BARE])[0] for _ in range(3))
    for name, p in packed.items():
        peak = median_launcher_peak(bench, p.image, "launcher")
        image = os.path.getsize(p.image)
        bound = bare + 128 * MiB + image + 8 * MiB
        yield row("memory", "peak resident, %s payload" % name, bare, peak, "bytes", peak / bound,
                  "<= bare + 128 MiB + image + 8 MiB", peak <= bound,
                  "bare %.0f MiB, image %.0f MiB, excess over bare+image %.0f MiB" % (
                      bare / MiB, image / MiB, (peak - bare - image) / MiB))
        parallel_peak = median_launcher_peak(bench, p.parallel_image, "parallel launcher")
        yield row("memory", "peak resident, parallel, %s payload" % name, peak, parallel_peak, "bytes",
                  parallel_peak / peak, "<= sequential + 64 MiB", parallel_peak <= peak + 64 * MiB,
                  "%d frames vs the one-frame launcher's peak; difference %+.0f MiB" % (
                      p.frames, (parallel_peak - peak) / MiB))
    yield wide_window_row(bench)


def wide_window_row(bench):
    """Four frames of 136 MiB each whose headers declare 128 MiB windows
    (the packer gives them 32 MiB): a parallel launcher refuses them before
    it decodes, against a sequential launcher of the same stream, which
    decodes them one at a time. Zeros, so that the folder costs no time."""
    folder = os.path.join(BENCH, "wide-windows")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(APP, folder)
    for i in range(WIDE_WINDOW_FRAMES):
        with open(os.path.join(folder, "zeros%d.bin" % i), "wb") as f:
            f.truncate(136 * MiB)
    data = os.path.join(BENCH, "wide-windows.bin")
    bench.run([FRAMED_DATA_TOOL, folder, "bench_app.dll", str(WIDE_WINDOW_FRAMES), data, "window-log:27"])
    images = {}
    for kind, extra in (("sequential", []), ("parallel", ["--parallel-extraction=%d" % WIDE_WINDOW_FRAMES])):
        images[kind] = os.path.join(BENCH, "wide-windows.%s.exe" % kind)
        bench.run([PACKER, "--quiet", "--product", "Velmora", "--version", "1.2.27", "--output", images[kind],
                   "--attached-data", data] + extra)
    sequential = median_launcher_peak(bench, images["sequential"], "sequential launcher, 128 MiB windows")
    runs = [bench.peak_rss([WINE, images["parallel"], "exit", "0"]) for _ in range(3)]
    clear_runs()
    parallel = statistics.median(value for value, _ in runs)
    refused = all(code == 2 for _, code in runs)
    shutil.rmtree(folder, ignore_errors=True)
    return row("memory", "peak resident, parallel, frames declaring 128 MiB windows", sequential, parallel, "bytes",
               parallel / sequential, "refused, <= sequential", refused and parallel <= sequential,
               "%d frames of 136 MiB; exit codes %s; the sequential launcher decodes them one at a time" % (
                   WIDE_WINDOW_FRAMES, sorted(set(code for _, code in runs))))
