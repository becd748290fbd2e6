"""The format against others on the same files: size against per-file
zlib -9 and xz -9, decode time against both (the host codecs of
bench/host)."""
import os

from ..harness import quote, row
from ..payload import files_in_order
from ..tools import BENCH, CODEC

NAME = "format"
INPUTS = "packed"


def rows(bench, packed):
    for name, p in packed.items():
        folder = p.payload.folder
        order = [os.path.join(folder, r.replace("\\", os.sep)) for r in files_in_order(folder, "bench_app.dll")]
        zlib_file = os.path.join(BENCH, name + ".zlib")
        zlib_streams = int(bench.run([CODEC, "zlib-pack", zlib_file] + order, capture_output=True, text=True).stdout)
        xz_file = os.path.join(BENCH, name + ".xz")
        with open(xz_file, "wb") as out:
            bench.run(["xz", "-9", "-T1", "-c", p.payload.concatenated], stdout=out)
        ours = os.path.getsize(p.attached)
        ratio = ours / zlib_streams
        yield row("format", "size vs per-file zlib -9, %s payload" % name, zlib_streams, ours, "bytes", ratio,
                  "<= 0.75x", ratio <= 0.75, "attached data (header, table, stream) vs the zlib streams")
        yield row("format", "size vs xz -9, %s payload" % name, os.path.getsize(xz_file), ours, "bytes",
                  ours / os.path.getsize(xz_file), "(information)", None)
        runs = 5 if name == "large" else 10
        zstd_t, zlib_t, xz_t = bench.hyperfine("decode-" + name, [
            "%s zstd-unpack %s" % (quote(CODEC), quote(p.stream)),
            "%s zlib-unpack %s" % (quote(CODEC), quote(zlib_file)),
            "%s xz-unpack %s" % (quote(CODEC), quote(xz_file)),
        ], runs)
        speed = xz_t[0] / zstd_t[0]
        yield row("format", "decode speed vs xz -9, %s payload" % name, {"median": xz_t[0], "spread": xz_t[1]},
                  {"median": zstd_t[0], "spread": zstd_t[1]}, "s", speed, ">= 3x faster", speed >= 3.0,
                  "xz time over our time")
        yield row("format", "decode time vs per-file zlib, %s payload" % name,
                  {"median": zlib_t[0], "spread": zlib_t[1]}, {"median": zstd_t[0], "spread": zstd_t[1]}, "s",
                  zstd_t[0] / zlib_t[0], "(information)", None)
