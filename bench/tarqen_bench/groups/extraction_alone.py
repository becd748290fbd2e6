"""The extraction alone, from the first file created to the last file
closed, one frame and parallel, against native single-threaded zstd -d of
the one-frame stream into one file; the frame counts side by side on the
large payload (size and extraction)."""
import os
import shutil

from ..harness import row, summary, timing_row, windows_path
from ..payloads import pack_command, save_attached_data, unpack_reference
from ..tools import BENCH, DRIVE_C, REFERENCE_DIR, TIMER, WINE

NAME = "extraction alone"
INPUTS = "packed"

# --parallel-extraction without a count picks the count from the folder
# (the payload's frames say which); the counts compared with it on the
# large payload.
FRAME_SWEEP = (2, 4, 6, 8, 12, 16)


def timed_extraction(bench, attached, target, runs):
    """Seconds of the extraction alone, as the bench's timer measures them
    around the launcher's walk, each run into an empty directory."""
    unix_target = os.path.join(DRIVE_C, "bench-extraction", target)
    times = []
    for _ in range(runs):
        shutil.rmtree(unix_target, ignore_errors=True)
        out = bench.run([WINE, TIMER, windows_path(attached), "C:\\bench-extraction\\" + target],
                        capture_output=True, text=True).stdout
        times.append(float(out.split()[-1]) / 1000)
    shutil.rmtree(unix_target, ignore_errors=True)
    return times


def rows(bench, packed):
    os.makedirs(REFERENCE_DIR, exist_ok=True)
    for name, p in packed.items():
        runs = 7 if name == "large" else 15
        picked = p.frames
        streams = {picked: p.parallel_attached}
        if name == "large":
            for frames in (f for f in FRAME_SWEEP if f != picked):
                image = os.path.join(BENCH, "%s.frames%d.exe" % (name, frames))
                bench.run(pack_command(p.payload.folder, image, ["--parallel-extraction=%d" % frames]))
                streams[frames] = save_attached_data(image, "%s.frames%d" % (name, frames))
        (native,) = bench.hyperfine("zstd-d-" + name, [unpack_reference(p.stream, REFERENCE_DIR)], runs)
        # Interleaved, so that a change of the machine's load meets all alike.
        samples = {"one": []}
        samples.update({frames: [] for frames in streams})
        for _ in range(runs):
            samples["one"] += timed_extraction(bench, p.attached, "one", 1)
            for frames, attached in sorted(streams.items()):
                samples[frames] += timed_extraction(bench, attached, "f%d" % frames, 1)
        yield timing_row("extraction alone", "extraction alone, one frame, %s payload" % name,
                         (native, summary(samples["one"])), None, "vs native zstd -d of the one-frame stream")
        yield timing_row("extraction alone", "extraction alone, parallel, %s payload" % name,
                         (native, summary(samples[picked])), 0.30 if name == "large" else None,
                         "%d frames (picked) vs native zstd -d of the one-frame stream" % picked)
        if name != "large":
            continue
        one_frame = os.path.getsize(p.attached)
        for frames, attached in sorted(streams.items()):
            if frames == picked:
                continue
            yield timing_row("extraction alone", "extraction alone, %d frames, %s payload" % (frames, name),
                             (native, summary(samples[frames])), None, "vs native zstd -d of the one-frame stream")
            size = os.path.getsize(attached)
            yield row("extraction alone", "attached data, %d frames, %s payload" % (frames, name), one_frame, size,
                      "bytes", size / one_frame, "(information)", None, "vs the one-frame attached data")
