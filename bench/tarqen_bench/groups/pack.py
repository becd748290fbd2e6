"""Pack time and size of both payloads: ./tarqen pack, one frame and with
parallel extraction, against zstd -19 of the same bytes concatenated; the
packs are timed into the images that the other groups start."""
import os

from .. import layout
from ..harness import quote, row, shell, timing_row
from ..payloads import image_paths, pack_command, zstd_reference
from ..tools import PACKER

NAME = "pack"
INPUTS = "payloads"


def rows(bench, payloads):
    for name, p in payloads.items():
        reference = zstd_reference(name)
        image, parallel = image_paths(name)
        runs = 3 if name == "large" else 5
        zstd_t, pack_t, parallel_t = bench.hyperfine("pack-" + name, [
            "zstd -q -f -19 --long=27 -T0 %s -o %s" % (quote(p.concatenated), quote(reference)),
            shell(*pack_command(p.folder, image)),
            shell(*pack_command(p.folder, parallel, ["--parallel-extraction"])),
        ], runs, warmup=0)
        yield timing_row("pack", "pack time, %s payload" % name, (zstd_t, pack_t), 1.05,
                         "./tarqen pack vs zstd -19 --long=27 -T0")
        one, many = layout.image_layout(PACKER, image), layout.image_layout(PACKER, parallel)
        # Where the count picked is one frame, the pack is the sequential one
        # and compresses no frames side by side: the goal is for several.
        yield timing_row("pack", "pack time, parallel extraction, %s payload" % name, (zstd_t, parallel_t),
                         0.50 if many.frames > 1 else None,
                         "--parallel-extraction (%d frames) vs zstd -19 --long=27 -T0" % many.frames)
        ref_size, exe_size = os.path.getsize(reference), os.path.getsize(image)
        ratio = exe_size / ref_size
        yield row("pack", "pack size, %s payload (executable)" % name, ref_size, exe_size, "bytes", ratio,
                  "<= +0.1 %", ratio <= 1.001, "whole executable vs the zstd output")
        yield row("pack", "pack size, %s payload (stream only)" % name, ref_size, one.stream.size, "bytes",
                  one.stream.size / ref_size, "(information)", None, "the attached data's zstd stream alone")
        ratio = many.stream.size / one.stream.size
        yield row("pack", "stream size, parallel extraction, %s payload" % name, one.stream.size, many.stream.size,
                  "bytes", ratio, "<= 1.10x", ratio <= 1.10,
                  "%d frames (the count the packer picked) vs the one-frame stream" % many.frames)
