"""Thousands of mutations of real attached data, each run under Wine, and
the inspector's verdict on every mutated and cut image."""
import os
import shutil
import subprocess

from .. import layout
from ..harness import row, windows_path
from ..payload import truncation_points
from ..tools import BENCH, PACKER, ROBUST_FIXTURE, ROBUSTNESS
from .test_program import gtest_tally, read_text, wine_run

NAME = "mutations"
INPUTS = None


def rows(bench, _):
    """Same-length mutations are patched into an image that the packer linked
    around the unmutated data; the test program checks that a patched image
    equals a fresh link of the same data, and here a sample of them is
    linked again with ./tarqen pack --attached-data and compared byte for
    byte. Truncations change the length, so every one is linked."""
    mutations = 300 if bench.quick else 3000
    work = os.path.join(BENCH, "robustness")
    shutil.rmtree(work, ignore_errors=True)
    dump, linked = os.path.join(work, "dump"), os.path.join(work, "linked")
    os.makedirs(dump)
    os.makedirs(linked)
    data = os.path.join(ROBUST_FIXTURE, "attached.bin")
    target_spec = "C:\\tarqen-robustness\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}"
    link = [PACKER, "--quiet", "--product", "Velmora", "--version", "1.2.27", "--target-spec", target_spec]
    base = os.path.join(work, "base.exe")
    bench.run(link + ["--attached-data", data, "--output", base])
    # Cuts at every 97th byte of the table and a spread of the stream, plus
    # the edge cuts of the test.
    parts = layout.image_layout(PACKER, base).relative()
    blob = open(data, "rb").read()
    table_end = parts.table.end
    points = sorted(set(truncation_points(parts) + list(range(0, table_end, 97)) +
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
    log_text = read_text(output)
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
            bench.run(link + ["--attached-data", os.path.join(dump, name), "--output", relinked])
            compared += 1
            identical += open(relinked, "rb").read() == open(os.path.join(dump, name[:-4] + ".exe"), "rb").read()
    bench.record_details("mutations", {
        "count": mutations, "truncations_linked": len(points), "exit_code": code, "tally": tally,
        "failures": failures[:50], "patched_equals_linked": "%d of %d" % (identical, compared),
        "damaged_images": damaged_total, "damaged_images_ran": damaged_ran, "damaged_images_wrote": damaged_wrote,
        "written_outside": written_outside})
    yield row("robustness", "damaged images that ran or wrote files, writes outside the target", damaged_total,
              damaged_ran + damaged_wrote + written_outside, "", None, "0, 0 and 0",
              damaged_total > 0 and damaged_ran == 0 and damaged_wrote == 0 and written_outside == 0,
              "%d of %d mutations (any byte of the attached data) changed the image: %d ran, %d wrote files; "
              "%d runs wrote outside" % (damaged_total, mutations, damaged_ran, damaged_wrote, written_outside))
    yield row("robustness", "%d mutations + %d linked truncations" % (mutations, len(points)), None,
              None, "", None, "no crash, hang or stray write", code == 0 and identical == compared,
              "patched image = linked image for %d of %d samples; log %s" % (identical, compared, output))
    yield inspect_corpus(bench, [dump, linked])


def inspect_corpus(bench, folders):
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
    bench.record_details("inspector", {"sound": verdicts[0], "refused": verdicts[1], "faults": faults[:50]})
    return row("robustness", "inspect --verify over %d mutated and cut images" % (sum(verdicts.values()) +
                                                                                  len(faults)),
               None, None, "", None, "a verdict, no crash", not faults,
               "%d sound, %d refused with the problem named" % (verdicts[0], verdicts[1]))
