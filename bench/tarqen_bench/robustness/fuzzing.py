"""The native fuzzer of the launcher's walk of the attached data (libFuzzer
with the address and undefined-behaviour sanitizers), for a bounded time,
from the robustness fixture's data."""
import os
import re
import shutil
import subprocess

from .. import layout
from ..harness import row
from ..tools import BENCH, FUZZER, PACKER, ROBUST_BASE, ROBUST_FIXTURE
from .test_program import read_text

NAME = "fuzzing"
INPUTS = None


def rows(bench, _):
    seconds = 20 if bench.quick else 60
    corpus = os.path.join(BENCH, "fuzz-corpus")
    os.makedirs(corpus, exist_ok=True)
    for name in ("attached.bin", "cuts/cut_09.bin"):
        source = os.path.join(ROBUST_FIXTURE, name)
        if os.path.exists(source):
            shutil.copyfile(source, os.path.join(corpus, os.path.basename(name)))
    # Nearly every change of the fixture fails its data digest: the same data
    # without the record lets the mutations reach the table and the decoder.
    if os.path.exists(ROBUST_BASE):
        parts = layout.image_layout(PACKER, ROBUST_BASE)
        with open(ROBUST_BASE, "rb") as f, open(os.path.join(corpus, "attached-nodigests.bin"), "wb") as out:
            f.seek(parts.attached.offset)
            out.write(f.read(parts.stream.end - parts.attached.offset))
    artifacts = os.path.join(BENCH, "fuzz-artifacts") + os.sep
    os.makedirs(artifacts, exist_ok=True)
    output = os.path.join(BENCH, "fuzz.log")
    jobs = max(1, (os.cpu_count() or 2) // 2)
    with open(output, "w") as out:
        code = subprocess.run([FUZZER, "-max_total_time=%d" % seconds, "-timeout=20", "-rss_limit_mb=4096",
                               "-max_len=262144", "-jobs=%d" % jobs, "-workers=%d" % jobs,
                               "-artifact_prefix=" + artifacts, corpus],
                              stdout=out, stderr=subprocess.STDOUT, cwd=BENCH).returncode
    text = read_text(output)
    for name in os.listdir(BENCH):
        if name.startswith("fuzz-") and name.endswith(".log") and name != "fuzz.log":
            text += read_text(os.path.join(BENCH, name))
    executions = sum(int(n) for n in re.findall(r"Done (\d+) runs", text))
    crashes = list(os.listdir(artifacts))
    bench.record_details("fuzz", {"seconds": seconds, "jobs": jobs, "executions": executions, "exit_code": code,
                                  "artifacts": crashes})
    yield row("robustness", "libFuzzer (ASan+UBSan), %d s x %d jobs" % (seconds, jobs), None, executions, "runs",
              None, "no sanitizer report", code == 0 and not crashes, "%d executions" % executions)
