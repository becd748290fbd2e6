"""A host run's start against a bare program's, small payload; and its proof
of the directory on the large payload: every file's content hashed (digests)
against names and sizes alone (no digest record), side by side."""
import os
import subprocess
import time

from ..harness import clear_runs, quote, timing_row, windows_path, wine
from ..tools import BARE, BENCH, WINE

NAME = "host run"
INPUTS = "packed"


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
        return "env %s %s" % (variables, wine(self.image, "exit", "0"))

    def __exit__(self, *_):
        open(self.file + ".stop", "w").close()
        self.launcher.wait(timeout=60)
        os.remove(self.file + ".stop")
        os.remove(self.file)


def rows(bench, packed):
    try:
        with Served(packed["small"].image, "small") as small:
            measured = bench.hyperfine("host-run", [wine(BARE), small.host_run()], 20,
                                       warmup=2)
        yield timing_row("host run", "host-run start, small payload", measured, 1.5, "vs a bare program's start")
        large = packed["large"]
        with Served(large.undigested_image, "large-nodigests") as names, Served(large.image, "large") as hashed:
            bare, without, proven = bench.hyperfine("host-run-large", [
                wine(BARE), names.host_run(), hashed.host_run()], 15, warmup=2)
        yield timing_row("host run", "host-run start, large payload", (bare, proven), None,
                         "vs a bare program's start; the proof hashes every file")
        yield timing_row("host run", "host run's proof of the files' contents, large payload", (without, proven),
                         1.10, "host run with the digest record vs without it (names and sizes only)")
    finally:
        clear_runs()
