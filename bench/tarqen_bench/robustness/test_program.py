"""Running the Windows test programs of the robustness steps and reading
their output: GoogleTest's failures and the programs' tally lines."""
import os
import re
import subprocess

from ..tools import WINE


def wine_run(arguments, environment, output):
    """Runs a test program under Wine with the environment's additions, its
    output into the file output; returns its exit code."""
    merged = dict(os.environ)
    merged.update(environment)
    with open(output, "w") as out:
        return subprocess.run([WINE] + arguments, env=merged, stdout=out, stderr=subprocess.STDOUT).returncode


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def gtest_tally(output):
    """The tally lines ("  KIND OUTCOME COUNT" in fixed columns) and the
    failure lines of a test program's output file."""
    text = read_text(output)
    tally = []
    for line in text.splitlines():
        match = re.match(r"  (.{34}) (.{44}) (\d+)$", line)
        if match:
            tally.append({"kind": match.group(1).strip(), "outcome": match.group(2).strip(),
                          "count": int(match.group(3))})
    failures = [line for line in text.splitlines() if "Failure" in line or "[  FAILED  ]" in line]
    return tally, failures
