"""An application that ships as an EXE (the sample tool, with its DLL beside
it): from the start of its launcher to the end of the EXE, against a direct
start of the same EXE. The launcher's road adds the extraction and a second
process start."""
import os
import shutil

from ..harness import timing_row, wine
from ..tools import BENCH, DRIVE_C, PACKER, TOOL_DIR

NAME = "exe road"
INPUTS = None


def rows(bench, _):
    image = os.path.join(BENCH, "VelmoraTool.exe")
    bench.run([PACKER, "--entry", "velmora_tool.exe", "--quiet", "--output", image, TOOL_DIR])
    measured = bench.hyperfine("exe-road", [
        wine(os.path.join(TOOL_DIR, "velmora_tool.exe")),
        wine(image),
    ], 20, warmup=2)
    yield timing_row("exe road", "EXE road: start to exit, sample tool", measured, 3.0, "vs a direct start of the EXE")
    shutil.rmtree(os.path.join(DRIVE_C, "Program Files", "VelmoraTool"), ignore_errors=True)
