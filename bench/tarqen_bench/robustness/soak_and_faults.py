"""The soak (runs in a row and at once, growth seen from Linux), the faults
(crash, kill, held file, full and read-only drives), the endings (stops and
kills from outside) and starts that fail in the middle of their extraction."""
import os
import re
import shutil
import subprocess

from .. import layout
from ..harness import row
from ..tools import BENCH, DRIVE_C, ENDINGS, PACKER, PREFIX, ROBUST_BASE, ROBUSTNESS, WINE
from .test_program import gtest_tally, read_text, wine_run

NAME = "soak and faults"
INPUTS = None

MiB = 1 << 20
# The launchers of the robustness fixture extract here.
SANDBOX = os.path.join(DRIVE_C, "tarqen-robustness", "Velmora")
FAULT_FULL = "/tmp/tarqen-fault-full"
FAULT_READONLY = "/tmp/tarqen-fault-readonly"
# Each mount is the root of a drive of its own: Wine shows a mount point
# inside a drive as a reparse point, and the launcher refuses a target
# directory whose way leads through one.
FAULT_DRIVES = {FAULT_FULL: "u:", FAULT_READONLY: "v:"}


def rows(bench, _):
    work = os.path.join(BENCH, "robustness")
    os.makedirs(work, exist_ok=True)
    yield soak_row(bench, work)
    yield faults_row(bench, work)
    yield from ending_rows(bench, work)
    yield failed_start_row(bench)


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


def soak_row(bench, work):
    output = os.path.join(work, "soak.log")
    code = wine_run([ROBUSTNESS, "--gtest_filter=Soak.*"],
                    {"TARQEN_SOAK_SEQUENTIAL": "100", "TARQEN_SOAK_CONCURRENT": "20"}, output)
    _, failures = gtest_tally(output)
    # Growth seen from Linux: the wineserver's descriptors and memory, and each
    # launcher's peak, first launch against the last of a hundred.
    server = wineserver_pid()
    before = server_usage(server)
    existing = set(os.listdir(SANDBOX)) if os.path.isdir(SANDBOX) else set()
    peaks = [bench.peak_rss([WINE, ROBUST_BASE, "exit", "7"]) for _ in range(100)]
    after = server_usage(server)
    codes_ok = all(code_ == 7 for _, code_ in peaks)
    left = sorted(set(os.listdir(SANDBOX)) - existing) if os.path.isdir(SANDBOX) else []
    first, last = peaks[0][0], peaks[-1][0]
    bench.record_details("soak", {"exit_code": code, "failures": failures[:20], "peak_first": first,
                                  "peak_last": last, "wineserver_before": before, "wineserver_after": after,
                                  "directories_left": left, "wrong_codes": [c for _, c in peaks if c != 7]})
    grew = last > first + 2 * MiB or (before and after and (after["fds"] > before["fds"] + 4 or
                                                             after["rss"] > before["rss"] + 4 * MiB))
    return row("robustness", "soak: 100 in a row, 20 at once, 100 more measured", first, last, "bytes",
               last / first if first else None, "codes right, nothing left, no growth",
               code == 0 and codes_ok and not left and not grew,
               "launcher peak first %.1f MiB last %.1f MiB; wineserver fds %s -> %s, rss %s -> %s; left %d" % (
                   first / MiB, last / MiB, before.get("fds"), after.get("fds"),
                   before.get("rss"), after.get("rss"), len(left)))


def prepare_fault_mounts(bench):
    """A tmpfs smaller than the application DLL (the target drive fills up on
    the first file) and a read-only tmpfs, mapped as the drives U: and V:;
    both need root."""
    mounted = []
    for path, options in ((FAULT_FULL, "size=64k"), (FAULT_READONLY, "size=64k")):
        os.makedirs(path, exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                          stderr=subprocess.DEVNULL).returncode != 0:
            bench.log("bench: cannot mount %s (needs root); its fault case is skipped" % path)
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


def faults_row(bench, work):
    mounts = prepare_fault_mounts(bench)
    output = os.path.join(work, "faults.log")
    try:
        code = wine_run([ROBUSTNESS, "--gtest_filter=Faults.*"], {}, output)
    finally:
        release_fault_mounts(mounts)
    text = read_text(output)
    skipped = text.count("[  SKIPPED ]") and re.findall(r"\[  SKIPPED \] (\S+)", text)
    bench.record_details("faults", {"exit_code": code, "mounted": mounts, "skipped": skipped or [],
                                    "failures": gtest_tally(output)[1][:20]})
    return row("robustness", "faults: crash, kill, held file, full drive, read-only", None, None, "", None,
               "specified code/message, directory as specified", code == 0 and not skipped,
               "skipped: %s" % (", ".join(skipped) if skipped else "none"))


def ending_rows(bench, work):
    """Stops spread over the extraction of the large test payload and around
    its end (three console events per run), and launchers ended from outside
    while the application runs: the directories left and the processes of
    the executable that survive, counted by the test program's tally lines.
    A killed launcher's directory stays until the next start sweeps it, and
    is counted after that start; its application must not survive."""
    output = os.path.join(work, "endings.log")
    code = wine_run([ENDINGS], {"TARQEN_ENDINGS_STOP_RUNS": "60", "TARQEN_ENDINGS_KILL_RUNS": "20"}, output)
    tallies = {}
    for kind, fields in re.findall(r"^tally (\w+): (.*)$", read_text(output), re.M):
        values = fields.split()
        tallies[kind] = {values[i]: int(values[i + 1]) for i in range(0, len(values) - 1, 2)}
    bench.record_details("endings", {"exit_code": code, "tallies": tallies, "failures": gtest_tally(output)[1][:20]})
    stops, killed = tallies.get("stops", {}), tallies.get("killed", {})
    yield row("robustness", "soak: stop during extraction, %s runs x 3 events" % stops.get("runs", "?"), None,
              stops.get("directories-left", 0) + stops.get("processes-left", 0) if stops else None, "left", None,
              "0 directories, 0 processes left", code == 0 and bool(stops) and stops["directories-left"] == 0 and
              stops["processes-left"] == 0,
              "%s events; directories left %s, processes left %s; %s ms to the application" % (
                  stops.get("stops"), stops.get("directories-left"), stops.get("processes-left"),
                  stops.get("time-to-application-ms")))
    yield row("robustness", "faults: launcher killed while the application runs, %s runs" % killed.get("runs", "?"),
              None, killed.get("applications-left") if killed else None, "left", None,
              "0 applications survive, what they started lives on, 0 directories after the next start",
              code == 0 and bool(killed) and killed["applications-left"] == 0 and
              killed["spawned-alive"] == killed["runs"] and killed["directories-left"] == 0,
              "applications left %s; directories left after the next start %s; "
              "processes the application started alive %s" % (
                  killed.get("applications-left"), killed.get("directories-left"), killed.get("spawned-alive")))


def failed_start_row(bench, count=10):
    """Starts that fail in the middle of their extraction, which removes
    nothing: the base launcher's image with the end of its compressed stream
    zeroed from a point spread over the stream's second half (the decoder
    then runs out of input: "couldn't decode"). The zeros reach to the end
    of the data, over both marks of the digest record, so the data reads as
    data without digests and gets as far as the decoder. Each failed start
    sweeps what the one before it left; the next start of the base image
    (same target spec, another image) sweeps the last one before it makes
    its own."""
    os.makedirs(SANDBOX, exist_ok=True)
    existing = set(os.listdir(SANDBOX))
    parts = layout.image_layout(PACKER, ROBUST_BASE)
    image = open(ROBUST_BASE, "rb").read()
    stream, end = parts.stream, parts.attached.end
    folder = os.path.join(BENCH, "failed-starts")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    codes, left_by_failures = [], set()
    for index in range(count):
        cut = stream.offset + stream.size * (50 + 45 * index // max(1, count - 1)) // 100
        failed = os.path.join(folder, "failed-%02d.exe" % index)
        with open(failed, "wb") as f:
            f.write(image[:cut] + bytes(end - cut) + image[end:])
        codes.append(subprocess.run([WINE, failed, "exit", "0"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode)
        left_by_failures |= set(os.listdir(SANDBOX)) - existing
    code = subprocess.run([WINE, ROBUST_BASE, "exit", "7"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    left = sorted(set(os.listdir(SANDBOX)) - existing)
    shutil.rmtree(folder, ignore_errors=True)
    bench.record_details("failed_starts", {"starts": count, "codes": codes,
                                           "left_by_failures": sorted(left_by_failures),
                                           "next_start_code": code, "left_after_next_start": left})
    return row("robustness", "failed starts: %d decode failures, then one start" % count, len(left_by_failures),
               len(left), "left", None, "0 directories after the next start",
               code == 7 and codes == [2] * count and len(left_by_failures) == count and not left,
               "the failed starts (exit %s) left %d directories; after the next start %d" % (
                   ",".join(sorted(set(str(c) for c in codes))), len(left_by_failures), len(left)))
