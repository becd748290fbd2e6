#!/usr/bin/env python3
"""./tarqen bench: the launcher's performance against references measured in
the same run, and the long robustness runs. Prints one table, every goal
marked met or missed, and writes the same figures to out/bench/results.json
(hyperfine's own exports beside it). Run through ./tarqen bench, which sets
up the tools and keeps one wineserver alive.

Every figure is a ratio of medians of several runs, candidate over reference;
the spread is the half range of each side's runs over its median.
"""
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "out")
BENCH = os.path.join(OUT, "bench")
WINE = os.path.join(ROOT, "cmake", "wine-exec")
PREFIX = os.environ.get("TARQEN_WINEPREFIX", os.path.join(OUT, "wine"))
DRIVE_C = os.path.join(PREFIX, "drive_c")
WINDOWS = os.path.join(OUT, "windows")
PACKER = os.path.join(OUT, "host", "packer", "tarqen-pack")
CODEC = os.path.join(BENCH, "host", "bench_codec")
FUZZER = os.path.join(BENCH, "fuzz", "attached_data_fuzzer")
APP = os.path.join(WINDOWS, "bench", "bench_app.dll")
BARE = os.path.join(WINDOWS, "bench", "bench_bare.exe")
BARE_SHELL = os.path.join(WINDOWS, "bench", "bench_bare_shell.exe")
INSTALLED_HOST = os.path.join(WINDOWS, "bench", "bench_installed_host.exe")
TIMER = os.path.join(WINDOWS, "bench", "bench_extraction_timer.exe")
PHASE_LAUNCHER = os.path.join(WINDOWS, "bench", "bench_phase_launcher.exe")
REMOVAL_TIMER = os.path.join(WINDOWS, "bench", "bench_removal_timer.exe")
ROBUSTNESS = os.path.join(WINDOWS, "tests", "windows", "robustness", "robustness_test.exe")
ROBUST_FIXTURE = os.path.join(WINDOWS, "tests", "windows", "robustness", "fixture")
ENDINGS = os.path.join(WINDOWS, "tests", "windows", "e2e", "endings_test.exe")
# Framed attached data, written by the packer's framed writer and, when
# asked, with frame headers that the packer never writes.
FRAMED_DATA_TOOL = os.path.join(OUT, "host", "tests", "host", "tarqen-test-attached-data")
TOOL_DIR = os.path.join(WINDOWS, "examples", "tool")
REAL_FILES = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attached_data_format as layout  # noqa: E402
import payload  # noqa: E402

MiB = 1 << 20
PAYLOADS = {"large": 150_000_000, "small": 15_000_000}
# --parallel-extraction without a count picks the count from the folder
# (frames_of says which); the counts compared with it on the large payload.
FRAME_SWEEP = (2, 4, 6, 8, 12, 16)
# The payload of the "taken by name" rows: the bench application and Wine's
# PE files in name order up to this many bytes (123 of them, 124 files).
NAMED_PAYLOAD_BYTES = 151_000_000
# The frames of the row "frames declaring 128 MiB windows".
WIDE_WINDOW_FRAMES = 4
# The packer's default target spec puts runs here.
RUNS_DIR = os.path.join(DRIVE_C, "Program Files", "Velmora")
# The packer that the pack-time rows compare today's with: the commit that
# the packer's own image writer started from, the last whose packer links
# every image through the cross toolchain (packer/image_link.cpp). Built once
# into BASELINE by build_baseline_packer, with this tree's Windows libzstd.
BASELINE_COMMIT = "e67ace06aa08482a8507363ccbc0aa34121bd60e"
BASELINE = os.path.join(BENCH, "baseline")
BASELINE_PACKER = os.path.join(BASELINE, "out", "host", "packer", "tarqen-pack")
ZSTD_WINDOWS = os.path.join(OUT, "deps", "zstd", "windows")
# The folder of the start rows: the bench application and this many bytes
# of incompressible files (an application's media and archives), so that
# the packed image is about as large as the folder.
START_PAYLOAD_BYTES = 150_000_000

rows = []
robustness = {}
log_file = None


def log(text):
    print(text, file=sys.stderr, flush=True)
    if log_file:
        log_file.write(text + "\n")
        log_file.flush()


def run(command, **kwargs):
    kwargs.setdefault("check", True)
    if log_file:
        log_file.write("$ " + " ".join(command) + "\n")
        log_file.flush()
    return subprocess.run(command, **kwargs)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def summary(times):
    median = statistics.median(times)
    spread = (max(times) - min(times)) / 2 / median if median else 0.0
    return median, spread


def hyperfine(name, commands, runs, prepare=None, warmup=1):
    """Times the commands (reference first) and returns per command
    (median seconds, relative spread)."""
    export = os.path.join(BENCH, "hyperfine", name + ".json")
    os.makedirs(os.path.dirname(export), exist_ok=True)
    command = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", str(warmup),
               "--export-json", export]
    if prepare:
        command += ["--prepare", prepare]
    command += commands
    run(command, stdout=log_file or subprocess.DEVNULL, stderr=subprocess.STDOUT)
    with open(export) as f:
        results = json.load(f)["results"]
    return [summary(result["times"]) for result in results]


class Start:
    """One command of interleaved(): its argument list, the exit code and,
    when given, the last line of standard output (the launcher's channel for
    its messages) that it must end with: anything else is a fault of the
    bench's setup, not a figure. prepare runs untimed before each run. The
    output is read only where a message is expected: a pipe would make the
    run last until every process that inherited it has ended."""

    def __init__(self, command, code=0, message=None, prepare=None):
        self.command, self.code, self.message, self.prepare = command, code, message, prepare

    def run_once(self):
        if self.prepare:
            self.prepare()
        output = subprocess.DEVNULL if self.message is None else subprocess.PIPE
        started = time.perf_counter()
        done = subprocess.run(self.command, stdout=output, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - started
        lines = (done.stdout or b"").decode("utf-8", "replace").splitlines()
        if done.returncode != self.code or (self.message is not None and lines[-1:] != [self.message]):
            raise RuntimeError("%s ended with %d (%s), not %d (%s)" % (
                " ".join(self.command), done.returncode, lines[-1:], self.code, self.message))
        return elapsed


def interleaved(starts, runs, warmup=1):
    """Times the starts (reference first) in turns, one run of each per
    round, every other round in the reverse order, so that a change of the
    machine's load meets all alike; returns per start (median seconds,
    relative spread)."""
    for _ in range(warmup):
        for start in starts:
            start.run_once()
    samples = [[] for _ in starts]
    for round_number in range(runs):
        order = list(enumerate(starts))
        for index, start in order[::-1] if round_number % 2 else order:
            samples[index].append(start.run_once())
    if log_file:
        log_file.write("interleaved: %s\n" % json.dumps([[" ".join(s.command), t] for s, t in zip(starts, samples)]))
    return [summary(times) for times in samples]


def add_row(group, name, reference, candidate, unit, ratio, goal, met, note=""):
    rows.append({"group": group, "row": name, "reference": reference, "candidate": candidate, "unit": unit,
                 "ratio": ratio, "goal": goal, "met": met, "note": note})


def timing_row(group, name, measured, goal_ratio, note=""):
    """goal_ratio None: a row for information, without a goal."""
    (ref, ref_spread), (cand, cand_spread) = measured
    ratio = cand / ref
    goal = "(information)" if goal_ratio is None else "<= %.2fx" % goal_ratio
    add_row(group, name, {"median": ref, "spread": ref_spread}, {"median": cand, "spread": cand_spread}, "s",
            ratio, goal, None if goal_ratio is None else ratio <= goal_ratio, note)


# ---------------------------------------------------------------- payloads

def attached_data_in(image, folder, entry):
    """The attached data inside a packed image, found by its file table (the
    documented order and layout, computed here from the folder), and checked
    against the header in front of it; with its digest record."""
    table = payload.table_of(folder, entry)
    with open(image, "rb") as f:
        data = f.read()
    offset = data.find(table)
    if offset < layout.HEADER_BYTES:
        sys.exit("bench: the packed image holds no file table in the documented layout")
    start = offset - layout.HEADER_BYTES
    table_size, stream_size = layout.read_header(data, start)
    if table_size != len(table):
        sys.exit("bench: the header in front of the file table does not match it")
    end = offset + table_size + stream_size
    end += layout.digest_record_bytes(data, end, len(payload.files_in_order(folder, entry)))
    return data[start:end], table_size, stream_size


def prepare_payloads():
    made = {}
    for name, size in PAYLOADS.items():
        folder = os.path.join(BENCH, "payload-" + name)
        run([sys.executable, payload.__file__, "folder", folder, APP, REAL_FILES, str(size)])
        order = payload.files_in_order(folder, "bench_app.dll")
        concatenated = os.path.join(BENCH, name + ".cat")
        with open(concatenated, "wb") as out:
            for relative in order:
                with open(os.path.join(folder, relative.replace("\\", os.sep)), "rb") as f:
                    shutil.copyfileobj(f, out, 1 << 20)
        made[name] = {"folder": folder, "concatenated": concatenated, "files": len(order),
                      "bytes": os.path.getsize(concatenated)}
        log("payload %s: %d files, %.1f MB" % (name, len(order), made[name]["bytes"] / 1e6))
    return made


def same_bytes(first, second):
    """A note for a row of two images that are one image byte for byte (the
    picked count was 1): their ratio is the spread of the runs."""
    with open(first, "rb") as a, open(second, "rb") as b:
        return "; the two images are the same bytes" if a.read() == b.read() else ""


def inspected(image):
    """The inspector's figures of a packed image."""
    return json.loads(run([PACKER, "inspect", "--json", image], capture_output=True, text=True).stdout)


def frames_of(image):
    """The frames of the stream of a packed image, as the inspector counts them."""
    return inspected(image)["frames"]


def pack_command(folder, output, extra=(), packer=PACKER):
    """The bench's pack: the build whose starts extract below RUNS_DIR
    (requireAdministrator's default target, the packer's default before
    asInvoker became it), which the rows clear between runs."""
    return [packer, "--quiet", "--entry", "bench_app.dll", "--product", "Velmora", "--version", "1.2.27",
            "--execution-level", "requireAdministrator", "--output", output, *extra, folder]


# ---------------------------------------------------------------- rows

def pack_rows(payloads):
    for name, p in payloads.items():
        reference = os.path.join(BENCH, name + ".ref.zst")
        image = os.path.join(BENCH, name + ".exe")
        parallel = os.path.join(BENCH, name + ".parallel.exe")
        runs = 3 if name == "large" else 5
        zstd_t, pack_t, parallel_t = hyperfine("pack-" + name, [
            "zstd -q -f -19 --long=27 -T0 %s -o %s" % (quote(p["concatenated"]), quote(reference)),
            " ".join(quote(c) for c in pack_command(p["folder"], image)),
            " ".join(quote(c) for c in pack_command(p["folder"], parallel, ["--parallel-extraction"])),
        ], runs, warmup=0)
        timing_row("pack", "pack time, %s payload" % name, (zstd_t, pack_t), 1.05,
                   "./tarqen pack vs zstd -19 --long=27 -T0")
        p["frames"] = frames_of(parallel)
        # Where the count picked is one frame, the pack is the sequential one
        # and compresses no frames side by side: the goal is for several.
        timing_row("pack", "pack time, parallel extraction, %s payload" % name, (zstd_t, parallel_t),
                   0.50 if p["frames"] > 1 else None,
                   "--parallel-extraction (%d frames) vs zstd -19 --long=27 -T0" % p["frames"])
        data, table_size, stream_size = attached_data_in(image, p["folder"], "bench_app.dll")
        with open(os.path.join(BENCH, name + ".stream.zst"), "wb") as f:
            f.write(data[layout.HEADER_BYTES + table_size:layout.stream_end(data)])
        with open(os.path.join(BENCH, name + ".attached.bin"), "wb") as f:
            f.write(data)
        ref_size, exe_size = os.path.getsize(reference), os.path.getsize(image)
        ratio = exe_size / ref_size
        add_row("pack", "pack size, %s payload (executable)" % name, ref_size, exe_size, "bytes", ratio,
                "<= +0.1 %", ratio <= 1.001, "whole executable vs the zstd output")
        add_row("pack", "pack size, %s payload (stream only)" % name, ref_size, stream_size, "bytes",
                stream_size / ref_size, "(information)", None, "the attached data's zstd stream alone")
        p["image"] = image
        p["stream"] = os.path.join(BENCH, name + ".stream.zst")
        p["attached"] = os.path.join(BENCH, name + ".attached.bin")
        p["parallel_image"] = parallel
        p["parallel_attached"] = save_attached_data(parallel, p["folder"], name + ".parallel")
        p["undigested_attached"], p["undigested_image"] = undigested(data, name)
        with open(p["parallel_attached"], "rb") as f:
            parallel_stream = layout.read_header(f.read(layout.HEADER_BYTES))[1]
        ratio = parallel_stream / stream_size
        add_row("pack", "stream size, parallel extraction, %s payload" % name, stream_size, parallel_stream,
                "bytes", ratio, "<= 1.10x", ratio <= 1.10,
                "%d frames (the count the packer picked) vs the one-frame stream" % p["frames"])


def build_baseline_packer():
    """The packer of BASELINE_COMMIT, built where it is missing: a detached
    worktree of the commit, the packer alone of its host tree, and of its
    Windows tree only the libraries that its link recipe names (the recipe
    is written when the tree is configured)."""
    windows = os.path.join(BASELINE, "out", "windows")
    recipe = os.path.join(windows, "launcher_link_recipe.txt")
    if not os.path.exists(os.path.join(BASELINE, ".git")):
        log("bench: building the packer of %s into %s" % (BASELINE_COMMIT[:12], BASELINE))
        shutil.rmtree(BASELINE, ignore_errors=True)
        run(["git", "-C", ROOT, "worktree", "prune"])
        run(["git", "-C", ROOT, "worktree", "add", "--detach", BASELINE, BASELINE_COMMIT],
            stdout=log_file, stderr=subprocess.STDOUT)
    quiet = {"stdout": log_file, "stderr": subprocess.STDOUT, "cwd": BASELINE}
    if not os.path.exists(os.path.join(BASELINE, "out", "host", "build.ninja")):
        run(["cmake", "--preset", "host"], **quiet)
    run(["ninja", "-C", os.path.join(BASELINE, "out", "host"), "packer/tarqen-pack"], **quiet)
    if not os.path.exists(os.path.join(windows, "build.ninja")):
        run(["cmake", "--preset", "windows", "-DTARQEN_ZSTD_WINDOWS_ROOT=" + ZSTD_WINDOWS], **quiet)
    libraries = []
    with open(recipe) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key.endswith("library") and value.startswith(windows + os.sep):
                libraries.append(os.path.relpath(value, windows))
    run(["ninja", "-C", windows] + libraries, **quiet)


def against_baseline(folder, name, extra, runs, warmup=0):
    """The pack of folder by the packer of BASELINE_COMMIT and by today's,
    the same options, in turns: (baseline, today's)."""
    output = os.path.join(BENCH, name)
    return interleaved([Start(pack_command(folder, output + ".baseline.exe", extra, BASELINE_PACKER)),
                        Start(pack_command(folder, output + ".exe", extra))], runs, warmup)


def baseline_pack_rows(payloads):
    """Pack time of the large payload by today's packer against the packer
    of BASELINE_COMMIT, the same folder and options, in turns; and of the
    bench application alone, whose pack is little but the making of the
    image (the link, for the baseline)."""
    build_baseline_packer()
    note = "today's packer vs the one of %s (links every image), same folder and options, in turns" % (
        BASELINE_COMMIT[:12])
    folder = payloads["large"]["folder"]
    # A pack of this folder varies by a tenth from run to run on a shared
    # machine (two builds of one commit measured 0.91x to 1.20x with three
    # to seven runs): the goal's row gets the most runs.
    timing_row("pack", "pack time, large payload, against the packer of %s" % BASELINE_COMMIT[:7],
               against_baseline(folder, "large.against-baseline", [], 7), 1.00, note)
    timing_row("pack", "pack time, large payload, parallel extraction, against the packer of %s" % (
        BASELINE_COMMIT[:7]), against_baseline(folder, "large.against-baseline-parallel", ["--parallel-extraction"], 5),
        None, note)
    alone = os.path.join(BENCH, "payload-app-alone")
    os.makedirs(alone, exist_ok=True)
    shutil.copy(APP, os.path.join(alone, "bench_app.dll"))
    timing_row("pack", "pack time, the bench application alone, against the packer of %s" % BASELINE_COMMIT[:7],
               against_baseline(alone, "alone.against-baseline", [], 11, warmup=1), None,
               note + ": the making of the image, nearly nothing to compress")


def link_attached_data(data, name):
    """An image of the same launcher (settings and target spec as the
    packed ones) around the attached data given: its file and the image."""
    path = os.path.join(BENCH, name + ".bin")
    with open(path, "wb") as f:
        f.write(data)
    image = os.path.join(BENCH, name + ".exe")
    run([PACKER, "--quiet", "--product", "Velmora", "--version", "1.2.27", "--attached-data", path,
         "--output", image])
    return path, image


def undigested(data, name):
    """The packed attached data without its digest record, linked: what an
    image made without digests carries, the stream byte for byte the same."""
    if not layout.has_digests(data):
        raise RuntimeError("the packed attached data carries no digest record")
    return link_attached_data(layout.without_digests(data), name + ".nodigests")


def save_attached_data(image, folder, name):
    """The attached data of a packed image, in a file of its own."""
    data, _, _ = attached_data_in(image, folder, "bench_app.dll")
    path = os.path.join(BENCH, name + ".attached.bin")
    with open(path, "wb") as f:
        f.write(data)
    return path


def clear_runs():
    shutil.rmtree(RUNS_DIR, ignore_errors=True)


def extraction_rows(payloads):
    reference_dir = os.path.join(DRIVE_C, "bench-reference")
    os.makedirs(reference_dir, exist_ok=True)
    prepare = "rm -rf %s %s/*" % (quote(RUNS_DIR), quote(reference_dir))
    for name, p in payloads.items():
        runs = 5 if name == "large" else 10
        # The application ends its launcher at the entry: the run is timed
        # from the launcher's start to the application's entry.
        # Two references: today's (zstd -d and one bare start) and the like
        # for like one (zstd -d and two starts of a program that loads the
        # launcher's DLLs, since a launcher run is two starts).
        unpack = "zstd -q -f -d --long=27 %s -o %s" % (
            quote(p["stream"]), quote(os.path.join(reference_dir, "payload.bin")))
        old_ref, new_ref, one_frame, parallel = hyperfine("extraction-" + name, [
            "%s && %s %s" % (unpack, quote(WINE), quote(BARE)),
            "%s && %s %s && %s %s" % (unpack, quote(WINE), quote(BARE_SHELL), quote(WINE), quote(BARE_SHELL)),
            "%s %s kill-launcher" % (quote(WINE), quote(p["image"])),
            "%s %s kill-launcher" % (quote(WINE), quote(p["parallel_image"])),
        ], runs, prepare=prepare)
        timing_row("extraction", "start to entry, %s payload" % name, (old_ref, one_frame), 1.10,
                   "vs zstd -d into one file + one bare start")
        timing_row("extraction", "start to entry, one frame, %s payload, like for like" % name, (new_ref, one_frame),
                   None, "vs zstd -d into one file + two starts loading the launcher's DLLs")
        # The first-start figure: the packed image itself, started as a user
        # starts it (not the phase launcher, which maps its data from a file).
        timing_row("extraction", "first start of the packed image to the application's entry, parallel, %s payload"
                   % name, (new_ref, parallel), 0.50 if name == "large" else None,
                   "%d frames vs zstd -d of the one-frame stream into one file + two bare starts loading the "
                   "launcher's DLLs" % p["frames"])
        timing_row("extraction", "start to entry, parallel vs sequential, %s payload" % name, (one_frame, parallel),
                   0.60 if name == "large" else 1.00,
                   "%d frames vs the same folder packed without --parallel-extraction%s" % (
                       p["frames"], same_bytes(p["image"], p["parallel_image"])))
    checksum_row(payloads["large"], prepare)
    clear_runs()


def named_payload_rows():
    """--parallel-extraction without a count on Wine's PE files taken by
    name, where near-copies of each other sit side by side so that frames
    cost more size than on the stride's pick: the stream at the count picked
    against the one-frame stream, and the first start to the application's
    entry against the same folder packed sequentially and against the
    like-for-like reference of the extraction rows."""
    folder = os.path.join(BENCH, "payload-named")
    run([sys.executable, payload.__file__, "named", folder, APP, REAL_FILES, str(NAMED_PAYLOAD_BYTES)])
    order = payload.files_in_order(folder, "bench_app.dll")
    size = sum(os.path.getsize(os.path.join(folder, n.replace("\\", os.sep))) for n in order)
    what = "%d files taken by name (%.0f MB)" % (len(order), size / 1e6)
    sequential = os.path.join(BENCH, "named.exe")
    parallel = os.path.join(BENCH, "named.parallel.exe")
    run(pack_command(folder, sequential))
    run(pack_command(folder, parallel, ["--parallel-extraction"]))
    one, framed = inspected(sequential), inspected(parallel)
    ratio = framed["streamSize"] / one["streamSize"]
    add_row("taken by name", "stream size, parallel extraction, %s" % what, one["streamSize"], framed["streamSize"],
            "bytes", ratio, "<= 1.10x", ratio <= 1.10,
            "%d frames (the count the packer picked) vs the one-frame stream" % framed["frames"])
    stream = os.path.join(BENCH, "named.stream.zst")
    data, table_size, stream_size = attached_data_in(sequential, folder, "bench_app.dll")
    with open(stream, "wb") as f:
        f.write(data[layout.HEADER_BYTES + table_size:layout.HEADER_BYTES + table_size + stream_size])
    reference_dir = os.path.join(DRIVE_C, "bench-reference")
    os.makedirs(reference_dir, exist_ok=True)
    unpack = "zstd -q -f -d --long=27 %s -o %s" % (quote(stream), quote(os.path.join(reference_dir, "payload.bin")))
    reference, one_frame, frames = hyperfine("named-start", [
        "%s && %s %s && %s %s" % (unpack, quote(WINE), quote(BARE_SHELL), quote(WINE), quote(BARE_SHELL)),
        "%s %s kill-launcher" % (quote(WINE), quote(sequential)),
        "%s %s kill-launcher" % (quote(WINE), quote(parallel)),
    ], 9, prepare="rm -rf %s %s/*" % (quote(RUNS_DIR), quote(reference_dir)))
    timing_row("taken by name", "first start to the application's entry, parallel vs sequential, %s" % what,
               (one_frame, frames), 0.60,
               "%d frames vs the same folder packed without --parallel-extraction" % framed["frames"])
    timing_row("taken by name", "first start to the application's entry, parallel, %s, like for like" % what,
               (reference, frames), None,
               "vs zstd -d of the one-frame stream into one file + two bare starts loading the launcher's DLLs")
    clear_runs()


def digest_rows(payloads):
    """What the digests cost a start, start to entry: the packed image
    against the same launcher and stream without the digest record, side by
    side. With digests, the launcher run checks the data digest before it
    writes anything, and the host run proves every file's content before it
    loads the DLL; without them the host run still proves names and sizes."""
    prepare = "rm -rf %s" % quote(RUNS_DIR)
    for name, p in payloads.items():
        runs = 10 if name == "large" else 20
        measured = hyperfine("digests-" + name, [
            "%s %s kill-launcher" % (quote(WINE), quote(p["undigested_image"])),
            "%s %s kill-launcher" % (quote(WINE), quote(p["image"])),
        ], runs, prepare=prepare)
        timing_row("digests", "digest cost per start, %s payload" % name, measured, 1.05,
                   "start to entry with the digest record vs the same stream without it")
    clear_runs()


def without_checksum(attached):
    """The same attached data with the content checksum taken out of its one
    frame: the descriptor's checksum bit cleared, the frame's last four bytes
    dropped, the stream size in the header made to match. The blocks stay
    byte for byte the same, so only the check differs."""
    data = bytearray(attached)
    table_size, stream_size = layout.read_header(data)
    start = layout.HEADER_BYTES + table_size
    if data[start + 4] & 0x04 == 0:
        raise RuntimeError("the packed stream declares no checksum")
    data[start + 4] &= ~0x04 & 0xFF
    del data[start + stream_size - 4:start + stream_size]
    layout.set_stream_size(data, stream_size - 4)
    return bytes(data)


def checksum_row(p, prepare):
    """What the content checksum costs a start: the same launcher and stream
    linked once without the checksum, start to entry, side by side; both
    without the digest record, which covers the checksum's bytes."""
    with open(p["undigested_attached"], "rb") as f:
        _, image = link_attached_data(without_checksum(f.read()), "large.nocheck")
    measured = hyperfine("checksum-large", [
        "%s %s kill-launcher" % (quote(WINE), quote(image)),
        "%s %s kill-launcher" % (quote(WINE), quote(p["undigested_image"])),
    ], 10, prepare=prepare)
    timing_row("extraction", "content checksum, large payload", measured, 1.05,
               "start to entry with the checksum vs the same stream without it")


def incompressible_folder():
    """The bench application and START_PAYLOAD_BYTES of pseudo-random bytes
    from a fixed seed in ten files, the same on every run: content that no
    codec shrinks, as an application's media and archives are. Made once."""
    folder = os.path.join(BENCH, "payload-incompressible")
    if not os.path.exists(os.path.join(folder, "done")):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "media"))
        shutil.copy(APP, os.path.join(folder, "bench_app.dll"))
        generator = random.Random(START_PAYLOAD_BYTES)
        for index in range(10):
            with open(os.path.join(folder, "media", "clip%02d.bin" % index), "wb") as out:
                out.write(generator.randbytes(START_PAYLOAD_BYTES // 10))
        open(os.path.join(folder, "done"), "w").close()
    return folder


HEADER_MESSAGE = "Error, couldn't find attached data header."


def unsound_record_image(image, name):
    """A copy of a packed image with a flag that no launcher knows set in its
    settings record (made by the host tree's test tool, through the record's
    one layout): a start of it ends at the launcher's very first step, the
    check of that record, with the header message and exit 2. What it costs
    is the process start: the loader mapping (or copying) the image, its
    imports and the C runtime's start-up."""
    copy = os.path.join(BENCH, name + ".exe")
    run([FRAMED_DATA_TOOL, "unsound-record", image, copy])
    return copy


def image_start_rows():
    """What the size of a packed image costs its process start. The folder
    of 150 MB of incompressible files is packed as a user packs it, and the
    image started up to the launcher's entry: a copy of it whose settings
    record the launcher refuses at its first step, so that the time is the
    start of the process and nothing of the launcher's work. The reference
    is a bare program with the launcher's imports (KERNEL32, msvcrt,
    SHELL32) that does nothing; beside it, the same launcher in a small
    image ended the same way, and the packed image unchanged (first start
    to the application's entry)."""
    folder = incompressible_folder()
    image = os.path.join(BENCH, "incompressible.exe")
    # Level 1: the bytes stay the same size at any level, only the pack is faster.
    run(pack_command(folder, image, ["--level", "1"]))
    # The bench application alone.
    small_folder = os.path.join(BENCH, "start-small")
    os.makedirs(small_folder, exist_ok=True)
    shutil.copy(APP, small_folder)
    small_image = os.path.join(BENCH, "start.small.exe")
    run(pack_command(small_folder, small_image, ["--level", "1"]))
    large = unsound_record_image(image, "start.unsound-large")
    small = unsound_record_image(small_image, "start.unsound-small")
    shell, small_t, large_t, whole = interleaved([
        Start([WINE, BARE_SHELL]),
        Start([WINE, small], 2, HEADER_MESSAGE),
        Start([WINE, large], 2, HEADER_MESSAGE),
        Start([WINE, image, "kill-launcher"], prepare=clear_runs),
    ], 15)
    megabytes = os.path.getsize(image) / 1e6
    timing_row("image start", "start of a packed 150 MB image to its entry against a bare program's start",
               (shell, large_t), 1.05,
               "the %.0f MB image to its first step (a settings record it refuses, exit 2) vs a program with the "
               "launcher's imports that does nothing" % megabytes)
    timing_row("image start", "  the same against the launcher in a %.1f MB image" % (os.path.getsize(small) / 1e6),
               (small_t, large_t), None, "both ended at the same first step: the cost of the image's size alone")
    timing_row("image start", "  the packed 150 MB image unchanged: first start to the application's entry",
               (shell, whole), None, "the image of the folder itself, extraction included, vs a bare start")
    clear_runs()


def timed_extraction(attached, target, runs):
    """Milliseconds of the extraction alone, as the bench's timer measures
    them around the launcher's walk, each run into an empty directory."""
    unix_target = os.path.join(DRIVE_C, "bench-extraction", target)
    times = []
    for _ in range(runs):
        shutil.rmtree(unix_target, ignore_errors=True)
        out = run([WINE, TIMER, windows_path(attached), "C:\\bench-extraction\\" + target],
                  capture_output=True, text=True).stdout
        times.append(float(out.split()[-1]) / 1000)
    shutil.rmtree(unix_target, ignore_errors=True)
    return times


def extraction_alone_rows(payloads):
    """The extraction alone, from the first file created to the last file
    closed, one frame and parallel, against native single-threaded zstd -d of
    the one-frame stream into one file; the frame counts side by side on the
    large payload (size and extraction)."""
    reference_dir = os.path.join(DRIVE_C, "bench-reference")
    os.makedirs(reference_dir, exist_ok=True)
    for name, p in payloads.items():
        runs = 7 if name == "large" else 15
        picked = p["frames"]
        streams = {picked: p["parallel_attached"]}
        if name == "large":
            for frames in (f for f in FRAME_SWEEP if f != picked):
                image = os.path.join(BENCH, "%s.frames%d.exe" % (name, frames))
                run(pack_command(p["folder"], image, ["--parallel-extraction=%d" % frames]))
                streams[frames] = save_attached_data(image, p["folder"], "%s.frames%d" % (name, frames))
        (native,) = hyperfine("zstd-d-" + name, [
            "zstd -q -f -d --long=27 %s -o %s" % (quote(p["stream"]), quote(os.path.join(reference_dir, "payload.bin"))),
        ], runs)
        # Interleaved, so that a change of the machine's load meets all alike.
        samples = {"one": []}
        samples.update({frames: [] for frames in streams})
        for _ in range(runs):
            samples["one"] += timed_extraction(p["attached"], "one", 1)
            for frames, attached in sorted(streams.items()):
                samples[frames] += timed_extraction(attached, "f%d" % frames, 1)
        timing_row("extraction alone", "extraction alone, one frame, %s payload" % name,
                   (native, summary(samples["one"])), None, "vs native zstd -d of the one-frame stream")
        timing_row("extraction alone", "extraction alone, parallel, %s payload" % name,
                   (native, summary(samples[picked])), 0.30 if name == "large" else None,
                   "%d frames (picked) vs native zstd -d of the one-frame stream" % picked)
        if name != "large":
            continue
        one_frame = os.path.getsize(p["attached"])
        for frames, attached in sorted(streams.items()):
            if frames == picked:
                continue
            timing_row("extraction alone", "extraction alone, %d frames, %s payload" % (frames, name),
                       (native, summary(samples[frames])), None, "vs native zstd -d of the one-frame stream")
            size = os.path.getsize(attached)
            add_row("extraction alone", "attached data, %d frames, %s payload" % (frames, name), one_frame, size,
                    "bytes", size / one_frame, "(information)", None, "vs the one-frame attached data")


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


def phase_rows(payloads):
    """Where a first start of the large payload goes, phase by phase, for
    the parallel image and the one-frame one: the launcher's own code run by
    the phase launcher, which notes the time between its steps. Each phase
    is a ratio of the like-for-like reference of the start-to-entry rows
    (zstd -d into one file + two starts loading the launcher's DLLs), timed
    in the same step, so that the phases of a row add up to its ratio; the
    real image's start to entry is timed beside them."""
    p = payloads["large"]
    reference_dir = os.path.join(DRIVE_C, "bench-reference")
    os.makedirs(reference_dir, exist_ok=True)
    unpack = "zstd -q -f -d --long=27 %s -o %s" % (quote(p["stream"]), quote(os.path.join(reference_dir, "payload.bin")))
    reference, image = hyperfine("phases-reference", [
        "%s && %s %s && %s %s" % (unpack, quote(WINE), quote(BARE_SHELL), quote(WINE), quote(BARE_SHELL)),
        "%s %s kill-launcher" % (quote(WINE), quote(p["parallel_image"])),
    ], 5, prepare="rm -rf %s %s/*" % (quote(RUNS_DIR), quote(reference_dir)))
    runs = 7
    samples = {"parallel": [], "one frame": []}
    phase_durations(p["parallel_attached"])  # warm-up
    for _ in range(runs):
        samples["parallel"].append(phase_durations(p["parallel_attached"]))
        samples["one frame"].append(phase_durations(p["attached"]))
    ref = reference[0]
    for kind, runs_of_kind in samples.items():
        frames = p["frames"] if kind == "parallel" else 1
        total = statistics.median(sum(d.values()) for d in runs_of_kind)
        add_row("phases", "phase launcher, %s (%d frames): start to entry" % (kind, frames), ref, total, "s",
                total / ref, "(information)", None,
                "vs the like-for-like reference; the packed parallel image took %.3f s (%.3fx)" % (
                    image[0], image[0] / ref))
        for mark, description in PHASES:
            value = statistics.median(d[mark] for d in runs_of_kind)
            add_row("phases", "  %s, %s" % (description, kind), ref, value, "s", value / ref, "(information)", None,
                    "%.1f ms, %.0f %% of the start" % (1000 * value, 100 * value / total))
    # The creation again, its directory tries and its files timed apart.
    environment = dict(os.environ, TARQEN_BENCH_REPLAY="1", TARQEN_BENCH_ATTACHED=windows_path(p["attached"]))
    parts = []
    for _ in range(5):
        clear_runs()
        out = run([WINE, PHASE_LAUNCHER], env=environment, capture_output=True, text=True).stdout.split()
        parts.append((int(out[1]) / 1e6, int(out[3]) / 1e6))
    directories = statistics.median(d for d, _ in parts)
    files = statistics.median(f for _, f in parts)
    add_row("phases", "  of the creation: a directory try per file", ref, directories, "s", directories / ref,
            "(information)", None, "%.1f ms for %d files, replayed" % (1000 * directories, p["files"]))
    add_row("phases", "  of the creation: the files (CREATE_NEW, close)", ref, files, "s", files / ref,
            "(information)", None, "%.1f ms, %.0f us per file, replayed" % (1000 * files, 1e6 * files / p["files"]))
    clear_runs()


def many_files_folder(folders):
    """100 small files in each of folders folders beside the bench
    application, as an application with a large library tree ships (10,000
    files: thousands, as many real applications ship; 100,000: about
    85 MB). Each count has a folder of its own, made once."""
    folder = os.path.join(BENCH, "payload-many-%d" % (folders * 100))
    if not os.path.exists(os.path.join(folder, "done")):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(APP, os.path.join(folder, "bench_app.dll"))
        for d in range(folders):
            sub = os.path.join(folder, "lib%03d" % d)
            os.makedirs(sub)
            for f in range(100):
                with open(os.path.join(sub, "m%03d.py" % f), "wb") as out:
                    out.write((b"# module %d %d\n" % (d, f)) * (20 + (d * f) % 60))
        open(os.path.join(folder, "done"), "w").close()
    return folder


def many_files_rows():
    """A start to the entry of 100,000 small files in 1,000 folders, packed
    with --parallel-extraction (the count it picks) against the same folder
    packed sequentially; and, for information, with four frames forced."""
    folder = many_files_folder(1000)
    images = {}
    for kind, extra in (("sequential", []), ("parallel", ["--parallel-extraction"]),
                        ("four frames", ["--parallel-extraction=4"])):
        images[kind] = os.path.join(BENCH, "many.%s.exe" % kind.replace(" ", "-"))
        run(pack_command(folder, images[kind], extra))
    frames = frames_of(images["parallel"])
    start = lambda image: "%s %s kill-launcher" % (quote(WINE), quote(image))
    sequential, parallel, forced = hyperfine("many-files", [start(images[k]) for k in (
        "sequential", "parallel", "four frames")], 2, prepare="rm -rf %s" % quote(RUNS_DIR), warmup=0)
    timing_row("many files", "start to entry, parallel vs sequential, 100,000 small files in 1,000 folders",
               (sequential, parallel), 1.00, "%d frame(s) picked vs the folder packed without the option%s" % (
                   frames, same_bytes(images["sequential"], images["parallel"])))
    timing_row("many files", "start to entry, 4 frames forced vs sequential, 100,000 small files",
               (sequential, forced), None, "--parallel-extraction=4: what the rule avoids")
    clear_runs()
    inspected = lambda form: "%s inspect %s %s >/dev/null" % (quote(PACKER), form, quote(images["sequential"]))
    verify, short = hyperfine("inspect-many", [inspected("--verify"), inspected("")], 3)
    timing_row("many files", "inspect's short form vs --verify, 100,000 small files", (verify, short), 0.10,
               "the short form reads the headers and the table alone")


class Served:
    """A launcher of image kept alive by the application's "serve", and the
    coordination variables it published: a host run started with them (as a
    start from inside the application is) proves that launcher's directory
    and enters the application."""

    def __init__(self, image, name):
        self.image = image
        self.file = os.path.join(BENCH, "served-%s.txt" % name)

    def __enter__(self):
        for leftover in (self.file, self.file + ".stop"):
            if os.path.exists(leftover):
                os.remove(leftover)
        self.launcher = subprocess.Popen([WINE, self.image, "serve", windows_path(self.file)])
        for _ in range(600):
            if os.path.exists(self.file) and open(self.file, "rb").read().endswith(b"\n"):
                break
            time.sleep(0.1)
        time.sleep(0.2)
        self.environment = {}
        for line in open(self.file, encoding="utf-8", errors="replace").read().splitlines():
            key, _, value = line.partition("=")
            self.environment[key] = value
        if "TARQEN_ONEFILE_PARENT" not in self.environment:
            self.__exit__()
            raise RuntimeError("the serving launcher published no parent")
        return self

    def host_run(self):
        """The shell command of one host run that ends at once."""
        variables = " ".join("%s=%s" % (key, quote(value)) for key, value in sorted(self.environment.items()))
        return "env %s %s %s exit 0" % (variables, quote(WINE), quote(self.image))

    def __exit__(self, *_):
        open(self.file + ".stop", "w").close()
        self.launcher.wait(timeout=60)
        os.remove(self.file + ".stop")
        os.remove(self.file)


def host_run_rows(payloads):
    """A host run's start against a bare program's, small payload; and its
    proof of the directory on the large payload: every file's content hashed
    (digests) against names and sizes alone (no digest record), side by
    side."""
    try:
        with Served(payloads["small"]["image"], "small") as small:
            measured = hyperfine("host-run", ["%s %s" % (quote(WINE), quote(BARE)), small.host_run()], 20, warmup=2)
        timing_row("host run", "host-run start, small payload", measured, 1.5, "vs a bare program's start")
        large = payloads["large"]
        with Served(large["undigested_image"], "large-nodigests") as names, Served(large["image"], "large") as hashed:
            bare, without, proven = hyperfine("host-run-large", [
                "%s %s" % (quote(WINE), quote(BARE)), names.host_run(), hashed.host_run()], 15, warmup=2)
        timing_row("host run", "host-run start, large payload", (bare, proven), None,
                   "vs a bare program's start; the proof hashes every file")
        timing_row("host run", "host run's proof of the files' contents, large payload", (without, proven), 1.10,
                   "host run with the digest record vs without it (names and sizes only)")
    finally:
        clear_runs()


# Cache images keep their extraction here (Program Files: where an elevated
# image must keep it; every file's digest is checked at each hit).
CACHE_ROOT = os.path.join(DRIVE_C, "Program Files", "bench-cache")
CACHE_SPEC = "C:\\Program Files\\bench-cache\\{PRODUCT}\\{VERSION}_{CONTENT_ID}"


def cache_image(folder, name):
    """The folder packed with --cache (the bench's launcher otherwise)."""
    image = os.path.join(BENCH, name + ".cache.exe")
    run(pack_command(folder, image, ["--cache", "--target-spec", CACHE_SPEC]))
    return image


def cache_rows(payloads):
    """Starts of a cache image, start to the application's entry, side by
    side with the same folder's image without the cache: a hit (every
    file's digest checked), a miss, and twenty first starts at once."""
    start = lambda image: "%s %s kill-launcher" % (quote(WINE), quote(image))
    clear = "rm -rf %s %s" % (quote(CACHE_ROOT), quote(RUNS_DIR))
    try:
        for name, p in payloads.items():
            cached = cache_image(p["folder"], name)
            runs = 10 if name == "large" else 20
            run(["sh", "-c", clear + " && " + start(cached)])
            if name == "small":
                bare = "%s %s && %s %s" % (quote(WINE), quote(BARE_SHELL), quote(WINE), quote(BARE_SHELL))
                measured = hyperfine("cache-hit-small", [bare, start(cached)], runs, warmup=2)
                timing_row("cache", "hit, start to entry, small payload", measured, 1.10,
                           "vs two bare starts of a program loading the launcher's DLLs")
            else:
                measured = hyperfine("cache-hit-large", [start(p["image"]), start(cached)], runs,
                                     prepare="rm -rf %s" % quote(RUNS_DIR), warmup=2)
                timing_row("cache", "hit, start to entry, large payload", measured, 0.45,
                           "every file's digest checked, vs the same folder's start without the cache")
            measured = hyperfine("cache-miss-" + name, [start(p["image"]), start(cached)], runs, prepare=clear)
            timing_row("cache", "miss, start to entry, %s payload" % name, measured, 1.05,
                       "extraction, proof and publication vs the start without the cache")
        many = many_files_folder(100)
        plain, cached = os.path.join(BENCH, "many.exe"), cache_image(many, "many")
        run(pack_command(many, plain))
        run(["sh", "-c", clear + " && " + start(cached)])
        measured = hyperfine("cache-hit-many", [start(plain), start(cached)], 10, prepare="rm -rf %s" % quote(RUNS_DIR),
                             warmup=1)
        timing_row("cache", "hit, 10,000 small files in 100 folders", measured, 0.25,
                   "vs the same folder's start without the cache")
        large = payloads["large"]
        cached = os.path.join(BENCH, "large.cache.exe")
        crowd = "for i in $(seq 20); do %s & done; wait" % start(cached)
        measured = hyperfine("cache-crowd", [start(cached), crowd], 5, prepare=clear, warmup=0)
        timing_row("cache", "20 concurrent first starts, large payload", measured, None,
                   "total time of 20 at once (one extracts, 19 wait and check) vs one first start")
    finally:
        shutil.rmtree(CACHE_ROOT, ignore_errors=True)
        clear_runs()


def exe_road_row():
    """An application that ships as an EXE (the sample tool, with its DLL
    beside it): from the start of its launcher to the end of the EXE, against
    a direct start of the same EXE. The launcher's road adds the extraction
    and a second process start."""
    image = os.path.join(BENCH, "VelmoraTool.exe")
    run([PACKER, "--entry", "velmora_tool.exe", "--quiet", "--output", image, TOOL_DIR])
    measured = hyperfine("exe-road", [
        "%s %s" % (quote(WINE), quote(os.path.join(TOOL_DIR, "velmora_tool.exe"))),
        "%s %s" % (quote(WINE), quote(image)),
    ], 20, warmup=2)
    timing_row("exe road", "EXE road: start to exit, sample tool", measured, 3.0, "vs a direct start of the EXE")
    shutil.rmtree(os.path.join(DRIVE_C, "Program Files", "VelmoraTool"), ignore_errors=True)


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


def exe_payload_folder(p):
    """A small EXE (the sample tool and its DLL) that ships the large
    payload's files."""
    folder = os.path.join(BENCH, "payload-exe-large")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(p["folder"], folder)
    for name in os.listdir(TOOL_DIR):
        shutil.copy(os.path.join(TOOL_DIR, name), os.path.join(folder, name))
    return folder


def one_process_cache_rows(payloads):
    """Starts from the cache in one process, start to exit, each against
    the same files installed in an ordinary folder (the DLL road through a
    bare host program beside the DLL, the EXE road by starting the EXE), or
    against the start without the cache."""
    exits = lambda image: "%s %s exit 0" % (quote(WINE), quote(image))
    clear = "rm -rf %s %s" % (quote(CACHE_ROOT), quote(RUNS_DIR))
    try:
        for name, p in payloads.items():
            cached = cache_image(p["folder"], name)
            installed = installed_copy(p["folder"], name)
            run(["sh", "-c", clear + " && " + exits(cached)])
            measured = hyperfine("one-process-hit-" + name, [exits(os.path.join(installed, "host.exe")), exits(cached)],
                                 10 if name == "large" else 20, warmup=2)
            timing_row("cache in one process", "hit, %s payload, DLL road" % name, measured, 1.15,
                       "vs the same files installed, started by a bare host program")
        large = payloads["large"]
        cached = os.path.join(BENCH, "large.cache.exe")
        measured = hyperfine("one-process-miss-large", [exits(large["image"]), exits(cached)], 10, prepare=clear)
        timing_row("cache in one process", "miss, large payload", measured, 0.75,
                   "fill, proof, record and the application in one process vs the start without the cache")
        folder = exe_payload_folder(large)
        image = os.path.join(BENCH, "exe-large.cache.exe")
        run([PACKER, "--quiet", "--entry", "velmora_tool.exe", "--product", "Velmora", "--version", "1.2.27",
             "--cache", "--target-spec", CACHE_SPEC, "--output", image, folder])
        installed = installed_copy(folder, "exe-large", host=False)
        tool = "%s %s" % (quote(WINE), quote(image))
        run(["sh", "-c", clear + " && " + tool + " >/dev/null"])
        direct = "%s %s >/dev/null; %s %s" % (quote(WINE), quote(os.path.join(installed, "velmora_tool.exe")),
                                              quote(WINE), quote(BARE_SHELL))
        measured = hyperfine("one-process-hit-exe", [direct, tool + " >/dev/null"], 10, warmup=2)
        timing_row("cache in one process", "hit, EXE road, a small EXE with 150 MB of files", measured, 1.15,
                   "vs the EXE started from the installed folder plus one bare start")
        many = many_files_folder(100)
        plain, cached = os.path.join(BENCH, "many.exe"), cache_image(many, "many")
        run(pack_command(many, plain))
        run(["sh", "-c", clear + " && " + exits(cached)])
        measured = hyperfine("one-process-hit-many", [exits(plain), exits(cached)], 10,
                             prepare="rm -rf %s" % quote(RUNS_DIR), warmup=1)
        timing_row("cache in one process", "hit, 10,000 small files in 100 folders", measured, 0.10,
                   "listings against the record vs the same folder's start without the cache")
        crowd_row(os.path.join(BENCH, "large.cache.exe"), clear)
    finally:
        shutil.rmtree(CACHE_ROOT, ignore_errors=True)
        shutil.rmtree(INSTALLED_ROOT, ignore_errors=True)
        clear_runs()


def crowd_row(cached, clear):
    """20 first starts at once: every one ends with the application's own
    code, and one cache directory (with its record) is all that is left."""
    run(["sh", "-c", clear])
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
    add_row("cache in one process", "20 first starts at once, large payload", None,
            {"median": took, "spread": 0.0}, "s", None, "one fill, 20 runs", met,
            "exit codes %s; left: %s" % (sorted(set(codes)), ", ".join(sorted(left))))


def small_console_row():
    """A packed console tool of a few files without the cache, piped into
    cat without a display, against two bare starts piped the same way: the
    median, and the slowest of 20 runs against the reference's median."""
    folder = os.path.join(BENCH, "payload-console-small")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(APP, os.path.join(folder, "bench_app.dll"))
    for index in range(3):
        with open(os.path.join(folder, "data%d.txt" % index), "w") as f:
            f.write("data %d\n" % index * 100)
    image = os.path.join(BENCH, "console-small.exe")
    run(pack_command(folder, image, ["--console"]))
    nodisplay = "env -u DISPLAY -u WAYLAND_DISPLAY "
    bare = nodisplay + "sh -c %s" % quote("%s %s | cat >/dev/null; %s %s | cat >/dev/null" % (
        quote(WINE), quote(BARE_SHELL), quote(WINE), quote(BARE_SHELL)))
    tool = nodisplay + "sh -c %s" % quote("%s %s exit 0 | cat >/dev/null" % (quote(WINE), quote(image)))
    measured = hyperfine("small-console", [bare, tool], 20, warmup=2)
    with open(os.path.join(BENCH, "hyperfine", "small-console.json")) as f:
        slowest = max(json.load(f)["results"][1]["times"])
    timing_row("small start", "small console tool, piped, no display", measured, 1.25, "vs two bare starts")
    reference = measured[0][0]
    add_row("small start", "  slowest of 20 runs", {"median": reference, "spread": 0.0},
            {"median": slowest, "spread": 0.0}, "s", slowest / reference, "< 2.00x", slowest / reference < 2.0,
            "no run waits for the desktop process")
    clear_runs()


# The sweep at every launcher start, with the bounds it promises to keep.
SWEEP_ENTRY_LIMIT = 4096
SWEEP_TIME_LIMIT = 0.100
SWEEP_CROWD = 2000


def sweep_rows(payloads):
    """Three images of the small payload that differ only in their target
    spec: one whose last component holds no {PID} (never swept: the
    reference), one swept in an empty parent, one swept in a parent crowded
    with unrelated entries, half of them names the listing brings (run_*_*_*)
    that are one character off a start's shape. Each start runs to its end,
    so every parent stays as it was."""
    p = payloads["small"]
    specs = {"none": "C:\\bench-sweep-none\\run_{TIME_US}_{RANDOM}",
             "empty": "C:\\bench-sweep-empty\\run_{PID}_{TIME_US}_{RANDOM}",
             "crowded": "C:\\bench-sweep-crowded\\run_{PID}_{TIME_US}_{RANDOM}"}
    images = {}
    for name, spec in specs.items():
        images[name] = os.path.join(BENCH, "sweep-%s.exe" % name)
        run(pack_command(p["folder"], images[name], ["--target-spec", spec, "--level", "3"]))
        folder = os.path.join(DRIVE_C, "bench-sweep-" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    crowded = os.path.join(DRIVE_C, "bench-sweep-crowded")
    for i in range(SWEEP_CROWD):
        os.makedirs(os.path.join(crowded, "run_0%d_123456_AAAAAAAAAAA" % (i + 1)))
        with open(os.path.join(crowded, "unrelated-%05d.txt" % i), "w") as f:
            f.write("x")
    try:
        none_t, empty_t, crowded_t = hyperfine("sweep", [
            "%s %s exit 0" % (quote(WINE), quote(images[name])) for name in ("none", "empty", "crowded")
        ], 15, warmup=2)
        left = [n for n in os.listdir(crowded) if not n.startswith("unrelated-") and not n.startswith("run_0")]
        for name, measured in (("empty parent", empty_t), ("%d entries in the parent" % (2 * SWEEP_CROWD), crowded_t)):
            excess = measured[0] - none_t[0]
            bound = (none_t[0] + SWEEP_TIME_LIMIT) / none_t[0]
            add_row("sweep", "start with the sweep, %s" % name, {"median": none_t[0], "spread": none_t[1]},
                    {"median": measured[0], "spread": measured[1]}, "s", measured[0] / none_t[0],
                    "<= %.2fx (+%d ms)" % (bound, SWEEP_TIME_LIMIT * 1000), measured[0] / none_t[0] <= bound,
                    "whole start, small payload, vs a spec that is never swept; %+.1f ms per start%s" % (
                        excess * 1000, "; left: %s" % " ".join(left) if left else ""))
    finally:
        for name in specs:
            shutil.rmtree(os.path.join(DRIVE_C, "bench-sweep-" + name), ignore_errors=True)


# The removal of a large tree, as the end of a run and the sweep remove.
REMOVAL_FILES = 20_000
REMOVAL_SPREAD = 100


def removal_rows():
    """The launcher's removal (bench_removal_timer, the whole process) of
    20,000 small files, spread over 100 directories and in one directory
    (the shape of the tree that a level swap once emptied), against the
    same tree removed by `cmd /c rmdir /s /q` under Wine, and, for
    information, by `rm -rf` natively. The tree is made anew before every
    run, natively (bench/removal_tree.py)."""
    tree = os.path.join(DRIVE_C, "bench-removal", "tree")
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "removal_tree.py")
    windows_tree = "C:\\bench-removal\\tree"
    try:
        for spread, runs in ((REMOVAL_SPREAD, 3), (1, 3)):
            prepare = "python3 %s %s %d %d" % (quote(maker), quote(tree), spread, REMOVAL_FILES)
            shape = "%d files in %d directories" % (REMOVAL_FILES, spread) if spread > 1 else \
                "%d files in one directory" % REMOVAL_FILES
            candidate = "%s %s %s" % (quote(WINE), quote(REMOVAL_TIMER), quote(windows_tree))
            native_t, timer_t = hyperfine("removal-native-%d" % spread, ["rm -rf %s" % quote(tree), candidate],
                                          runs, prepare=prepare, warmup=0)
            timing_row("removal", "removal of %s vs rm -rf natively" % shape, (native_t, timer_t), None,
                       "whole process under Wine against Linux alone")
            if spread > 1:
                cmd_t, timer_t = hyperfine("removal-cmd", [
                    "%s cmd /c rmdir /s /q %s" % (quote(WINE), quote(windows_tree)), candidate],
                    runs, prepare=prepare, warmup=0)
                timing_row("removal", "removal of %s vs rmdir /s /q" % shape, (cmd_t, timer_t), 1.0,
                           "whole processes, both under Wine")
    finally:
        shutil.rmtree(os.path.dirname(tree), ignore_errors=True)


def peak_rss(command):
    """Peak resident size and exit code of command. Measured by GNU time
    rather than from here: Linux starts a forked child's high-water mark at
    its parent's size, so a child of this (large) process would report at
    least this process's own."""
    report = os.path.join(BENCH, "peak.txt")
    code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    with open(report) as f:
        kib = int(f.read().split()[-1])
    return kib * 1024, code


def median_launcher_peak(image, kind):
    """The median peak resident size of three runs of image, which must end with 0."""
    values = []
    for _ in range(3):
        value, code = peak_rss([WINE, image, "exit", "0"])
        if code != 0:
            raise RuntimeError("%s run ended with %d" % (kind, code))
        values.append(value)
    clear_runs()
    return statistics.median(values)


def memory_rows(payloads):
    # Wine reports no memory counters of another process (they read as 0),
    # so the peak resident size comes from Linux: the launcher is the process
    # that ./cmake/wine-exec becomes.
    bare = statistics.median(peak_rss([WINE, BARE])[0] for _ in range(3))
    peaks = {}
    for name, p in payloads.items():
        peak = median_launcher_peak(p["image"], "launcher")
        peaks[name] = peak
        image = os.path.getsize(p["image"])
        bound = bare + 128 * MiB + image + 8 * MiB
        add_row("memory", "peak resident, %s payload" % name, bare, peak, "bytes", peak / bound,
                "<= bare + 128 MiB + image + 8 MiB", peak <= bound,
                "bare %.0f MiB, image %.0f MiB, excess over bare+image %.0f MiB" % (
                    bare / MiB, image / MiB, (peak - bare - image) / MiB))
        parallel_peak = median_launcher_peak(p["parallel_image"], "parallel launcher")
        add_row("memory", "peak resident, parallel, %s payload" % name, peak, parallel_peak, "bytes",
                parallel_peak / peak, "<= sequential + 64 MiB", parallel_peak <= peak + 64 * MiB,
                "%d frames vs the one-frame launcher's peak; difference %+.0f MiB" % (
                    p["frames"], (parallel_peak - peak) / MiB))
    wide_window_row()
    return peaks


def wide_window_row():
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
    run([FRAMED_DATA_TOOL, folder, "bench_app.dll", str(WIDE_WINDOW_FRAMES), data, "window-log:27"])
    images = {}
    for kind, extra in (("sequential", []), ("parallel", ["--parallel-extraction=%d" % WIDE_WINDOW_FRAMES])):
        images[kind] = os.path.join(BENCH, "wide-windows.%s.exe" % kind)
        run([PACKER, "--quiet", "--product", "Velmora", "--version", "1.2.27", "--output", images[kind],
             "--attached-data", data] + extra)
    sequential = median_launcher_peak(images["sequential"], "sequential launcher, 128 MiB windows")
    runs = [peak_rss([WINE, images["parallel"], "exit", "0"]) for _ in range(3)]
    clear_runs()
    parallel = statistics.median(value for value, _ in runs)
    refused = all(code == 2 for _, code in runs)
    add_row("memory", "peak resident, parallel, frames declaring 128 MiB windows", sequential, parallel, "bytes",
            parallel / sequential, "refused, <= sequential", refused and parallel <= sequential,
            "%d frames of 136 MiB; exit codes %s; the sequential launcher decodes them one at a time" % (
                WIDE_WINDOW_FRAMES, sorted(set(code for _, code in runs))))
    shutil.rmtree(folder, ignore_errors=True)


def format_rows(payloads):
    for name, p in payloads.items():
        folder = p["folder"]
        order = [os.path.join(folder, r.replace("\\", os.sep)) for r in payload.files_in_order(folder, "bench_app.dll")]
        zlib_file = os.path.join(BENCH, name + ".zlib")
        zlib_streams = int(run([CODEC, "zlib-pack", zlib_file] + order, capture_output=True, text=True).stdout)
        xz_file = os.path.join(BENCH, name + ".xz")
        with open(xz_file, "wb") as out:
            run(["xz", "-9", "-T1", "-c", p["concatenated"]], stdout=out)
        ours = os.path.getsize(p["attached"])
        ratio = ours / zlib_streams
        add_row("format", "size vs per-file zlib -9, %s payload" % name, zlib_streams, ours, "bytes", ratio,
                "<= 0.75x", ratio <= 0.75, "attached data (header, table, stream) vs the zlib streams")
        add_row("format", "size vs xz -9, %s payload" % name, os.path.getsize(xz_file), ours, "bytes",
                ours / os.path.getsize(xz_file), "(information)", None)
        runs = 5 if name == "large" else 10
        zstd_t, zlib_t, xz_t = hyperfine("decode-" + name, [
            "%s zstd-unpack %s" % (quote(CODEC), quote(p["stream"])),
            "%s zlib-unpack %s" % (quote(CODEC), quote(zlib_file)),
            "%s xz-unpack %s" % (quote(CODEC), quote(xz_file)),
        ], runs)
        speed = xz_t[0] / zstd_t[0]
        add_row("format", "decode speed vs xz -9, %s payload" % name, {"median": xz_t[0], "spread": xz_t[1]},
                {"median": zstd_t[0], "spread": zstd_t[1]}, "s", speed, ">= 3x faster", speed >= 3.0,
                "xz time over our time")
        add_row("format", "decode time vs per-file zlib, %s payload" % name,
                {"median": zlib_t[0], "spread": zlib_t[1]}, {"median": zstd_t[0], "spread": zstd_t[1]}, "s",
                zstd_t[0] / zlib_t[0], "(information)", None)


# ---------------------------------------------------------------- robustness

def wine_run(arguments, environment, output):
    merged = dict(os.environ)
    merged.update(environment)
    with open(output, "w") as out:
        return subprocess.run([WINE] + arguments, env=merged, stdout=out, stderr=subprocess.STDOUT).returncode


def gtest_tally(output):
    text = open(output, encoding="utf-8", errors="replace").read()
    tally = []
    for line in text.splitlines():
        match = re.match(r"  (.{34}) (.{44}) (\d+)$", line)
        if match:
            tally.append({"kind": match.group(1).strip(), "outcome": match.group(2).strip(),
                          "count": int(match.group(3))})
    failures = [line for line in text.splitlines() if "Failure" in line or "[  FAILED  ]" in line]
    return tally, failures


def robustness_campaign(mutations):
    """Thousands of mutations of real attached data, each run under Wine.
    Same-length mutations are patched into an image that the packer linked
    around the unmutated data; the test program checks that a patched image
    equals a fresh link of the same data, and here a sample of them is
    linked again with ./tarqen pack --attached-data and compared byte for
    byte. Truncations change the length, so every one is linked."""
    work = os.path.join(BENCH, "robustness")
    shutil.rmtree(work, ignore_errors=True)
    dump, linked = os.path.join(work, "dump"), os.path.join(work, "linked")
    os.makedirs(dump)
    os.makedirs(linked)
    data = os.path.join(ROBUST_FIXTURE, "attached.bin")
    target_spec = "C:\\tarqen-robustness\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}"
    link = [PACKER, "--quiet", "--product", "Velmora", "--version", "1.2.27", "--target-spec", target_spec]
    base = os.path.join(work, "base.exe")
    run(link + ["--attached-data", data, "--output", base])
    # Cuts at every 97th byte of the table and a spread of the stream, plus
    # the edge cuts of the test.
    blob = open(data, "rb").read()
    table_end = layout.stream_start(blob)
    points = sorted(set(payload.truncation_points(blob) + list(range(0, table_end, 97)) +
                        list(range(table_end, len(blob), max(1, (len(blob) - table_end) // 120)))))
    jobs = []
    for point in points:
        cut = os.path.join(linked, "cut_%07d.bin" % point)
        with open(cut, "wb") as f:
            f.write(blob[:point])
        jobs.append(subprocess.Popen(link + ["--attached-data", cut, "--output", cut[:-4] + ".exe"]))
        if len(jobs) >= os.cpu_count():
            for job in jobs:
                job.wait()
            jobs = []
    for job in jobs:
        job.wait()
    output = os.path.join(work, "mutations.log")
    code = wine_run([ROBUSTNESS, "--gtest_filter=Mutations.*"], {
        "TARQEN_ROBUSTNESS_MUTATIONS": str(mutations), "TARQEN_ROBUSTNESS_SEED": "8",
        "TARQEN_ROBUSTNESS_BASE": windows_path(base), "TARQEN_ROBUSTNESS_DATA": windows_path(data),
        "TARQEN_ROBUSTNESS_DUMP": windows_path(dump), "TARQEN_ROBUSTNESS_LINKED": windows_path(linked),
        "TARQEN_ROBUSTNESS_WORKERS": str(min(12, os.cpu_count() or 4)),
    }, output)
    tally, failures = gtest_tally(output)
    log_text = open(output, encoding="utf-8", errors="replace").read()
    # Every mutation that changed a byte damaged the image: none may run,
    # and none may write a file (the data digest comes before the first).
    damaged = [t for t in tally if t["kind"] == "damaged image"]
    damaged_total = sum(t["count"] for t in damaged)
    damaged_ran = sum(t["count"] for t in damaged if t["outcome"].startswith("application"))
    damaged_wrote = sum(t["count"] for t in tally if t["kind"] == "damaged image, files written")
    written_outside = log_text.count("written outside the target directory")
    identical, compared = 0, 0
    for name in sorted(os.listdir(dump)):
        if name.endswith(".bin"):
            relinked = os.path.join(work, "relinked.exe")
            run(link + ["--attached-data", os.path.join(dump, name), "--output", relinked])
            compared += 1
            identical += open(relinked, "rb").read() == open(os.path.join(dump, name[:-4] + ".exe"), "rb").read()
    robustness["mutations"] = {"count": mutations, "truncations_linked": len(points), "exit_code": code,
                               "tally": tally, "failures": failures[:50],
                               "patched_equals_linked": "%d of %d" % (identical, compared),
                               "damaged_images": damaged_total, "damaged_images_ran": damaged_ran,
                               "damaged_images_wrote": damaged_wrote, "written_outside": written_outside}
    add_row("robustness", "damaged images that ran or wrote files, writes outside the target", damaged_total,
            damaged_ran + damaged_wrote + written_outside, "", None, "0, 0 and 0",
            damaged_total > 0 and damaged_ran == 0 and damaged_wrote == 0 and written_outside == 0,
            "%d of %d mutations (any byte of the attached data) changed the image: %d ran, %d wrote files; "
            "%d runs wrote outside" % (damaged_total, mutations, damaged_ran, damaged_wrote, written_outside))
    add_row("robustness", "%d mutations + %d linked truncations" % (mutations, len(points)), None,
            None, "", None, "no crash, hang or stray write", code == 0 and identical == compared,
            "patched image = linked image for %d of %d samples; log %s" % (identical, compared, output))
    inspect_corpus([dump, linked])


def inspect_corpus(folders):
    """./tarqen inspect --verify over the campaign's mutated and cut images:
    a verdict for every one (0 sound, 1 not ours or damaged), never a crash
    or an internal failure."""
    verdicts, faults = {0: 0, 1: 0}, []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".exe"):
                continue
            path = os.path.join(folder, name)
            result = subprocess.run([PACKER, "inspect", "--verify", path], capture_output=True)
            if result.returncode in verdicts:
                verdicts[result.returncode] += 1
            else:
                faults.append("%s: exit %d %s" % (name, result.returncode, result.stderr[-200:]))
    robustness["inspector"] = {"sound": verdicts[0], "refused": verdicts[1], "faults": faults[:50]}
    add_row("robustness", "inspect --verify over %d mutated and cut images" % (sum(verdicts.values()) + len(faults)),
            None, None, "", None, "a verdict, no crash", not faults,
            "%d sound, %d refused with the problem named" % (verdicts[0], verdicts[1]))


def soak_and_faults():
    work = os.path.join(BENCH, "robustness")
    os.makedirs(work, exist_ok=True)
    output = os.path.join(work, "soak.log")
    code = wine_run([ROBUSTNESS, "--gtest_filter=Soak.*"],
                    {"TARQEN_SOAK_SEQUENTIAL": "100", "TARQEN_SOAK_CONCURRENT": "20"}, output)
    _, failures = gtest_tally(output)
    # Growth seen from Linux: the wineserver's descriptors and memory, and each
    # launcher's peak, first launch against the last of a hundred.
    server = wineserver_pid()
    before = server_usage(server)
    sandbox = os.path.join(DRIVE_C, "tarqen-robustness", "Velmora")
    existing = set(os.listdir(sandbox)) if os.path.isdir(sandbox) else set()
    image = os.path.join(ROBUST_FIXTURE, "launchers", "robust_base.exe")
    peaks = []
    for _ in range(100):
        peaks.append(peak_rss([WINE, image, "exit", "7"]))
    after = server_usage(server)
    codes_ok = all(code_ == 7 for _, code_ in peaks)
    left = sorted(set(os.listdir(sandbox)) - existing) if os.path.isdir(sandbox) else []
    first, last = peaks[0][0], peaks[-1][0]
    robustness["soak"] = {"exit_code": code, "failures": failures[:20], "peak_first": first, "peak_last": last,
                          "wineserver_before": before, "wineserver_after": after, "directories_left": left,
                          "wrong_codes": [code_ for _, code_ in peaks if code_ != 7]}
    grew = last > first + 2 * MiB or (before and after and (after["fds"] > before["fds"] + 4 or
                                                             after["rss"] > before["rss"] + 4 * MiB))
    add_row("robustness", "soak: 100 in a row, 20 at once, 100 more measured", first, last, "bytes",
            last / first if first else None, "codes right, nothing left, no growth",
            code == 0 and codes_ok and not left and not grew,
            "launcher peak first %.1f MiB last %.1f MiB; wineserver fds %s -> %s, rss %s -> %s; left %d" % (
                first / MiB, last / MiB, before.get("fds"), after.get("fds"),
                before.get("rss"), after.get("rss"), len(left)))

    mounts = prepare_fault_mounts()
    output = os.path.join(work, "faults.log")
    try:
        code = wine_run([ROBUSTNESS, "--gtest_filter=Faults.*"], {}, output)
    finally:
        release_fault_mounts(mounts)
    text = open(output, encoding="utf-8", errors="replace").read()
    skipped = text.count("[  SKIPPED ]") and re.findall(r"\[  SKIPPED \] (\S+)", text)
    robustness["faults"] = {"exit_code": code, "mounted": mounts, "skipped": skipped or [],
                            "failures": gtest_tally(output)[1][:20]}
    add_row("robustness", "faults: crash, kill, held file, full drive, read-only", None, None, "", None,
            "specified code/message, directory as specified", code == 0 and not skipped,
            "skipped: %s" % (", ".join(skipped) if skipped else "none"))
    ending_rows(work)
    failed_start_row()


def failed_start_row(count=10):
    """Starts that fail in the middle of their extraction, which removes
    nothing: the base launcher's image with the end of its compressed stream
    zeroed from a point spread over the stream's second half (the decoder
    then runs out of input: "couldn't decode"). The zeros reach to the end
    of the data, over both marks of the digest record, so the data reads as
    data without digests and gets as far as the decoder. Each failed start sweeps what
    the one before it left; the next start of the base image (same target
    spec, another image) sweeps the last one before it makes its own."""
    sandbox = os.path.join(DRIVE_C, "tarqen-robustness", "Velmora")
    os.makedirs(sandbox, exist_ok=True)
    existing = set(os.listdir(sandbox))
    base = os.path.join(ROBUST_FIXTURE, "launchers", "robust_base.exe")
    data = open(os.path.join(ROBUST_FIXTURE, "attached.bin"), "rb").read()
    image = open(base, "rb").read()
    offset = image.find(data)
    if offset < 0:
        raise RuntimeError("the base image does not hold the fixture's attached data")
    table_size, stream_size = layout.read_header(data)
    stream_start = layout.HEADER_BYTES + table_size
    folder = os.path.join(BENCH, "failed-starts")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    codes, left_by_failures = [], set()
    for index in range(count):
        cut = stream_start + stream_size * (50 + 45 * index // max(1, count - 1)) // 100
        failed = os.path.join(folder, "failed-%02d.exe" % index)
        with open(failed, "wb") as f:
            f.write(image[:offset + cut] + bytes(len(data) - cut) + image[offset + len(data):])
        codes.append(subprocess.run([WINE, failed, "exit", "0"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode)
        left_by_failures |= set(os.listdir(sandbox)) - existing
    code = subprocess.run([WINE, base, "exit", "7"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    left = sorted(set(os.listdir(sandbox)) - existing)
    shutil.rmtree(folder, ignore_errors=True)
    robustness["failed_starts"] = {"starts": count, "codes": codes, "left_by_failures": sorted(left_by_failures),
                                   "next_start_code": code, "left_after_next_start": left}
    add_row("robustness", "failed starts: %d decode failures, then one start" % count, len(left_by_failures),
            len(left), "left", None, "0 directories after the next start",
            code == 7 and codes == [2] * count and len(left_by_failures) == count and not left,
            "the failed starts (exit %s) left %d directories; after the next start %d" % (
                ",".join(sorted(set(str(c) for c in codes))), len(left_by_failures), len(left)))


def ending_rows(work):
    """Stops spread over the extraction of the large test payload and around
    its end (three console events per run), and launchers ended from outside
    while the application runs: the directories left and the processes of
    the executable that survive, counted by the test program's tally lines.
    A killed launcher's directory stays until the next start sweeps it, and
    is counted after that start; its application must not survive."""
    output = os.path.join(work, "endings.log")
    code = wine_run([ENDINGS], {"TARQEN_ENDINGS_STOP_RUNS": "60", "TARQEN_ENDINGS_KILL_RUNS": "20"}, output)
    text = open(output, encoding="utf-8", errors="replace").read()
    tallies = {}
    for kind, fields in re.findall(r"^tally (\w+): (.*)$", text, re.M):
        values = fields.split()
        tallies[kind] = {values[i]: int(values[i + 1]) for i in range(0, len(values) - 1, 2)}
    robustness["endings"] = {"exit_code": code, "tallies": tallies, "failures": gtest_tally(output)[1][:20]}
    stops, killed = tallies.get("stops", {}), tallies.get("killed", {})
    add_row("robustness", "soak: stop during extraction, %s runs x 3 events" % stops.get("runs", "?"), None,
            stops.get("directories-left", 0) + stops.get("processes-left", 0) if stops else None, "left", None,
            "0 directories, 0 processes left", code == 0 and bool(stops) and stops["directories-left"] == 0 and
            stops["processes-left"] == 0,
            "%s events; directories left %s, processes left %s; %s ms to the application" % (
                stops.get("stops"), stops.get("directories-left"), stops.get("processes-left"),
                stops.get("time-to-application-ms")))
    add_row("robustness", "faults: launcher killed while the application runs, %s runs" % killed.get("runs", "?"),
            None, killed.get("applications-left") if killed else None, "left", None,
            "0 applications survive, what they started lives on, 0 directories after the next start",
            code == 0 and bool(killed) and killed["applications-left"] == 0 and
            killed["spawned-alive"] == killed["runs"] and killed["directories-left"] == 0,
            "applications left %s; directories left after the next start %s; "
            "processes the application started alive %s" % (
                killed.get("applications-left"), killed.get("directories-left"), killed.get("spawned-alive")))


def wineserver_pid():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if open("/proc/%s/comm" % entry).read().startswith("wineserver"):
                    return int(entry)
            except OSError:
                pass
    return None


def server_usage(pid):
    if not pid:
        return {}
    try:
        fds = len(os.listdir("/proc/%d/fd" % pid))
        rss = 0
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
        return {"fds": fds, "rss": rss}
    except OSError:
        return {}


FAULT_FULL = "/tmp/tarqen-fault-full"
FAULT_READONLY = "/tmp/tarqen-fault-readonly"
# Each mount is the root of a drive of its own: Wine shows a mount point
# inside a drive as a reparse point, and the launcher refuses a target
# directory whose way leads through one.
FAULT_DRIVES = {FAULT_FULL: "u:", FAULT_READONLY: "v:"}


def prepare_fault_mounts():
    """A tmpfs smaller than the application DLL (the target drive fills up on
    the first file) and a read-only tmpfs, mapped as the drives U: and V:;
    both need root."""
    mounted = []
    for path, options in ((FAULT_FULL, "size=64k"), (FAULT_READONLY, "size=64k")):
        os.makedirs(path, exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                          stderr=subprocess.DEVNULL).returncode != 0:
            log("bench: cannot mount %s (needs root); its fault case is skipped" % path)
            continue
        open(os.path.join(path, "tarqen-fault-mount"), "w").close()
        drive = os.path.join(PREFIX, "dosdevices", FAULT_DRIVES[path])
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(path, drive)
        mounted.append(path)
    if FAULT_READONLY in mounted:
        subprocess.run(["mount", "-o", "remount,ro", FAULT_READONLY], check=True)
    return mounted


def release_fault_mounts(mounted):
    for path in mounted:
        drive = os.path.join(PREFIX, "dosdevices", FAULT_DRIVES[path])
        if os.path.lexists(drive):
            os.remove(drive)
        subprocess.run(["umount", path])


def fuzz(seconds):
    corpus = os.path.join(BENCH, "fuzz-corpus")
    os.makedirs(corpus, exist_ok=True)
    for name in ("attached.bin", "cuts/cut_09.bin"):
        source = os.path.join(ROBUST_FIXTURE, name)
        if os.path.exists(source):
            shutil.copyfile(source, os.path.join(corpus, os.path.basename(name)))
    # Nearly every change of the fixture fails its data digest: the same data
    # without the record lets the mutations reach the table and the decoder.
    source = os.path.join(ROBUST_FIXTURE, "attached.bin")
    if os.path.exists(source):
        with open(source, "rb") as f, open(os.path.join(corpus, "attached-nodigests.bin"), "wb") as out:
            out.write(layout.without_digests(f.read()))
    artifacts = os.path.join(BENCH, "fuzz-artifacts") + os.sep
    os.makedirs(artifacts, exist_ok=True)
    output = os.path.join(BENCH, "fuzz.log")
    jobs = max(1, (os.cpu_count() or 2) // 2)
    with open(output, "w") as out:
        code = subprocess.run([FUZZER, "-max_total_time=%d" % seconds, "-timeout=20", "-rss_limit_mb=4096",
                               "-max_len=262144", "-jobs=%d" % jobs, "-workers=%d" % jobs,
                               "-artifact_prefix=" + artifacts, corpus],
                              stdout=out, stderr=subprocess.STDOUT, cwd=BENCH).returncode
    text = open(output, encoding="utf-8", errors="replace").read()
    for name in os.listdir(BENCH):
        if name.startswith("fuzz-") and name.endswith(".log") and name != "fuzz.log":
            text += open(os.path.join(BENCH, name), encoding="utf-8", errors="replace").read()
    executions = sum(int(n) for n in re.findall(r"Done (\d+) runs", text))
    crashes = [n for n in os.listdir(artifacts)]
    robustness["fuzz"] = {"seconds": seconds, "jobs": jobs, "executions": executions, "exit_code": code,
                          "artifacts": crashes}
    add_row("robustness", "libFuzzer (ASan+UBSan), %d s x %d jobs" % (seconds, jobs), None, executions, "runs",
            None, "no sanitizer report", code == 0 and not crashes, "%d executions" % executions)


# ---------------------------------------------------------------- output

def human(value, unit):
    if value is None:
        return "-"
    if isinstance(value, dict):
        return "%s ±%.0f%%" % (human(value["median"], unit), value["spread"] * 100)
    if unit == "s":
        return "%.3f s" % value
    if unit == "bytes":
        return "%.2f MB" % (value / 1e6)
    return "%s %s" % (value, unit)


def print_table():
    headers = ["row", "reference", "candidate", "ratio", "goal", "result"]
    lines = []
    for row in rows:
        result = "met" if row["met"] else ("-" if row["met"] is None else "MISSED")
        ratio = "-" if row["ratio"] is None else "%.3f" % row["ratio"]
        lines.append([row["row"], human(row["reference"], row["unit"]), human(row["candidate"], row["unit"]),
                      ratio, row["goal"], result])
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(headers)]
    text = "  ".join(h.ljust(w) for h, w in zip(headers, widths)) + "\n"
    text += "  ".join("-" * w for w in widths) + "\n"
    for line in lines:
        text += "  ".join(c.ljust(w) for c, w in zip(line, widths)) + "\n"
    print(text, end="")
    with open(os.path.join(BENCH, "table.txt"), "w") as f:
        f.write(text)


def main(argv):
    global log_file
    quick = "--quick" in argv
    os.makedirs(BENCH, exist_ok=True)
    log_file = open(os.path.join(BENCH, "bench.log"), "w")
    started = time.time()
    steps = []
    if not os.path.exists(PACKER):
        sys.exit("bench: the packer is not built (%s)" % PACKER)
    # --only STEP[,STEP...]: a part of the bench, for work on one figure.
    only = argv[argv.index("--only") + 1].split(",") if "--only" in argv else None
    load_start = os.getloadavg()
    payloads = prepare_payloads()
    steps += [("pack", lambda: pack_rows(payloads)), ("extraction", lambda: extraction_rows(payloads)),
              ("digests", lambda: digest_rows(payloads)),
              ("host run", lambda: host_run_rows(payloads)), ("cache", lambda: cache_rows(payloads)),
              ("exe road", exe_road_row), ("image start", image_start_rows),
              ("baseline", lambda: baseline_pack_rows(payloads)),
              ("cache in one process", lambda: one_process_cache_rows(payloads)), ("small start", small_console_row),
              ("memory", lambda: memory_rows(payloads)),
              ("extraction alone", lambda: extraction_alone_rows(payloads)),
              ("phases", lambda: phase_rows(payloads)), ("taken by name", named_payload_rows),
              ("many files", many_files_rows),
              ("format", lambda: format_rows(payloads)), ("sweep", lambda: sweep_rows(payloads)),
              ("removal", removal_rows),
              ("mutations", lambda: robustness_campaign(300 if quick else 3000)),
              ("soak and faults", soak_and_faults), ("fuzzing", lambda: fuzz(20 if quick else 60))]
    for name, step in steps:
        if only and name not in only and name != "pack":
            continue
        log("bench: %s" % name)
        try:
            step()
        except Exception as error:  # one failing row must not hide the others
            log("bench: %s failed: %s" % (name, error))
            add_row(name, name + " (not measured)", None, None, "", None, "-", False, str(error))
    load_end = os.getloadavg()
    print_table()
    # The machine is shared: a load near the core count stretches every
    # figure that needs several cores at once.
    print("load average (1, 5, 15 min) on %d cores: at the start %.1f %.1f %.1f, at the end %.1f %.1f %.1f" % (
        (os.cpu_count(),) + load_start + load_end))
    with open(os.path.join(BENCH, "results.json"), "w") as f:
        json.dump({"machine": {"cpus": os.cpu_count(), "uname": " ".join(os.uname()),
                               "load_start": load_start, "load_end": load_end},
                   "seconds": round(time.time() - started), "payloads": {
                       k: {"files": v["files"], "bytes": v["bytes"]} for k, v in payloads.items()},
                   "rows": rows, "robustness": robustness}, f, indent=2)
    log("bench: figures in %s" % os.path.join(BENCH, "results.json"))
    # Goals missed are findings; a robustness row that failed is a fault.
    return 0 if all(row["met"] is not False for row in rows if row["group"] == "robustness") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
