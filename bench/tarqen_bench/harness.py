"""The harness of the bench: running and timing commands, the rows of the
table and the files of a run (bench.log, table.txt, results.json).

Every figure is a ratio of medians of several runs, candidate over reference;
the spread is the half range of each side's runs over its median. A group of
rows makes its rows with row() and timing_row() and yields them; the Bench
object of the run collects them, so that a group that fails part way keeps
the rows it made before."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

from .tools import BENCH, RUNS_DIR, WINE


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def shell(*words):
    """One shell command of the words, each quoted."""
    return " ".join(quote(word) for word in words)


def wine(program, *arguments):
    """The shell command of a start of program under Wine."""
    return shell(WINE, program, *arguments)


def to_entry(image):
    """The shell command of a start of a packed bench image that ends at the
    application's entry: the application ends its launcher there."""
    return wine(image, "kill-launcher")


def summary(times):
    median = statistics.median(times)
    spread = (max(times) - min(times)) / 2 / median if median else 0.0
    return median, spread


def clear_runs():
    shutil.rmtree(RUNS_DIR, ignore_errors=True)


def same_bytes(first, second):
    """A note for a row of two images that are one image byte for byte (the
    picked count was 1): their ratio is the spread of the runs."""
    with open(first, "rb") as a, open(second, "rb") as b:
        return "; the two images are the same bytes" if a.read() == b.read() else ""


def row(group, name, reference, candidate, unit, ratio, goal, met, note=""):
    """A row of the table; met None: a row for information."""
    return {"group": group, "row": name, "reference": reference, "candidate": candidate, "unit": unit,
            "ratio": ratio, "goal": goal, "met": met, "note": note}


def timing_row(group, name, measured, goal_ratio, note=""):
    """A row of two timings ((median, spread) of the reference, then of the
    candidate); goal_ratio None: a row for information, without a goal."""
    (ref, ref_spread), (cand, cand_spread) = measured
    ratio = cand / ref
    goal = "(information)" if goal_ratio is None else "<= %.2fx" % goal_ratio
    return row(group, name, {"median": ref, "spread": ref_spread}, {"median": cand, "spread": cand_spread}, "s",
               ratio, goal, None if goal_ratio is None else ratio <= goal_ratio, note)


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


def table_text(rows):
    headers = ["row", "reference", "candidate", "ratio", "goal", "result"]
    lines = []
    for r in rows:
        result = "met" if r["met"] else ("-" if r["met"] is None else "MISSED")
        ratio = "-" if r["ratio"] is None else "%.3f" % r["ratio"]
        lines.append([r["row"], human(r["reference"], r["unit"]), human(r["candidate"], r["unit"]), ratio, r["goal"],
                      result])
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(headers)]
    text = "  ".join(h.ljust(w) for h, w in zip(headers, widths)) + "\n"
    text += "  ".join("-" * w for w in widths) + "\n"
    for line in lines:
        text += "  ".join(c.ljust(w) for c, w in zip(line, widths)) + "\n"
    return text


class Start:
    """One command of Bench.interleaved(): its argument list, the exit code
    and, when given, the last line of standard output (the launcher's channel
    for its messages) that it must end with: anything else is a fault of the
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


class Bench:
    """One run of the bench: its log, the rows and the robustness details it
    collects, and the ways it runs and times commands. quick: smaller
    robustness counts."""

    def __init__(self, quick=False):
        os.makedirs(BENCH, exist_ok=True)
        self.quick = quick
        self.started = time.time()
        self.load_start = os.getloadavg()
        self.rows = []
        self.robustness = {}
        self.log_file = open(os.path.join(BENCH, "bench.log"), "w")

    def log(self, text):
        print(text, file=sys.stderr, flush=True)
        self.log_file.write(text + "\n")
        self.log_file.flush()

    def run(self, command, **kwargs):
        kwargs.setdefault("check", True)
        self.log_file.write("$ " + " ".join(command) + "\n")
        self.log_file.flush()
        return subprocess.run(command, **kwargs)

    def quietly(self, **kwargs):
        """The keywords of a run() whose output goes to the log."""
        return dict(kwargs, stdout=self.log_file, stderr=subprocess.STDOUT)

    def hyperfine(self, name, commands, runs, prepare=None, warmup=1):
        """Times the shell commands (reference first) and returns per command
        (median seconds, relative spread); hyperfine's export is kept beside
        the results."""
        export = os.path.join(BENCH, "hyperfine", name + ".json")
        os.makedirs(os.path.dirname(export), exist_ok=True)
        command = ["hyperfine", "--style", "basic", "--runs", str(runs), "--warmup", str(warmup),
                   "--export-json", export]
        if prepare:
            command += ["--prepare", prepare]
        command += commands
        self.run(command, **self.quietly())
        with open(export) as f:
            results = json.load(f)["results"]
        return [summary(result["times"]) for result in results]

    def interleaved(self, starts, runs, warmup=1):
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
        self.log_file.write("interleaved: %s\n" % json.dumps([[" ".join(s.command), t]
                                                                for s, t in zip(starts, samples)]))
        return [summary(times) for times in samples]

    def peak_rss(self, command):
        """Peak resident size and exit code of command. Measured by GNU time
        rather than from here: Linux starts a forked child's high-water mark
        at its parent's size, so a child of this (large) process would report
        at least this process's own."""
        report = os.path.join(BENCH, "peak.txt")
        code = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        with open(report) as f:
            kib = int(f.read().split()[-1])
        return kib * 1024, code

    def add(self, a_row):
        self.rows.append(a_row)

    def record_details(self, name, details):
        """What a robustness step found beyond its row, for results.json."""
        self.robustness[name] = details

    def finish(self, payloads):
        """Prints the table and the machine's load, writes table.txt and
        results.json; the exit code of the run: 1 when a robustness row
        failed (a fault), else 0 (a goal missed is a finding)."""
        load_end = os.getloadavg()
        text = table_text(self.rows) if self.rows else "no rows\n"
        print(text, end="")
        with open(os.path.join(BENCH, "table.txt"), "w") as f:
            f.write(text)
        # The machine is shared: a load near the core count stretches every
        # figure that needs several cores at once.
        print("load average (1, 5, 15 min) on %d cores: at the start %.1f %.1f %.1f, at the end %.1f %.1f %.1f" % (
            (os.cpu_count(),) + self.load_start + load_end))
        with open(os.path.join(BENCH, "results.json"), "w") as f:
            json.dump({"machine": {"cpus": os.cpu_count(), "uname": " ".join(os.uname()),
                                   "load_start": self.load_start, "load_end": load_end},
                       "seconds": round(time.time() - self.started), "payloads": payloads,
                       "rows": self.rows, "robustness": self.robustness}, f, indent=2)
        self.log("bench: figures in %s" % os.path.join(BENCH, "results.json"))
        return 0 if all(r["met"] is not False for r in self.rows if r["group"] == "robustness") else 1
