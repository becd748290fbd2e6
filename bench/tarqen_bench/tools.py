"""Where the bench finds its programs and keeps its files: the trees that
./tarqen setup builds, the Wine prefix and the bench's own folder."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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
ROBUST_BASE = os.path.join(ROBUST_FIXTURE, "launchers", "robust_base.exe")
ENDINGS = os.path.join(WINDOWS, "tests", "windows", "e2e", "endings_test.exe")
# Framed attached data, written by the packer's framed writer and, when
# asked, with frame headers that the packer never writes.
FRAMED_DATA_TOOL = os.path.join(OUT, "host", "tests", "host", "tarqen-test-attached-data")
TOOL_DIR = os.path.join(WINDOWS, "examples", "tool")
REAL_FILES = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# The packer's default target spec puts runs here.
RUNS_DIR = os.path.join(DRIVE_C, "Program Files", "Velmora")
# Where the references of the extraction rows decode to.
REFERENCE_DIR = os.path.join(DRIVE_C, "bench-reference")
