"""Start to the application's entry of both payloads, one frame and
parallel, against zstd -d of the stream and bare starts; and what the
content checksum costs a start."""
import os

from .. import layout
from ..harness import clear_runs, quote, same_bytes, timing_row, to_entry, wine
from ..payloads import link_attached_data, unpack_reference
from ..tools import BARE, BARE_SHELL, PACKER, REFERENCE_DIR, RUNS_DIR

NAME = "extraction"
INPUTS = "packed"


def rows(bench, packed):
    os.makedirs(REFERENCE_DIR, exist_ok=True)
    prepare = "rm -rf %s %s/*" % (quote(RUNS_DIR), quote(REFERENCE_DIR))
    for name, p in packed.items():
        runs = 5 if name == "large" else 10
        # The application ends its launcher at the entry: the run is timed
        # from the launcher's start to the application's entry.
        # Two references: today's (zstd -d and one bare start) and the like
        # for like one (zstd -d and two starts of a program that loads the
        # launcher's DLLs, since a launcher run is two starts).
        unpack = unpack_reference(p.stream, REFERENCE_DIR)
        old_ref, new_ref, one_frame, parallel = bench.hyperfine("extraction-" + name, [
            " && ".join((unpack, wine(BARE))),
            " && ".join((unpack, wine(BARE_SHELL), wine(BARE_SHELL))),
            to_entry(p.image),
            to_entry(p.parallel_image),
        ], runs, prepare=prepare)
        yield timing_row("extraction", "start to entry, %s payload" % name, (old_ref, one_frame), 1.10,
                         "vs zstd -d into one file + one bare start")
        yield timing_row("extraction", "start to entry, one frame, %s payload, like for like" % name,
                         (new_ref, one_frame), None,
                         "vs zstd -d into one file + two starts loading the launcher's DLLs")
        # The first-start figure: the packed image itself, started as a user
        # starts it (not the phase launcher, which maps its data from a file).
        yield timing_row("extraction", "first start of the packed image to the application's entry, parallel, %s "
                         "payload" % name, (new_ref, parallel), 0.50 if name == "large" else None,
                         "%d frames vs zstd -d of the one-frame stream into one file + two bare starts loading the "
                         "launcher's DLLs" % p.frames)
        yield timing_row("extraction", "start to entry, parallel vs sequential, %s payload" % name,
                         (one_frame, parallel), 0.60 if name == "large" else 1.00,
                         "%d frames vs the same folder packed without --parallel-extraction%s" % (
                             p.frames, same_bytes(p.image, p.parallel_image)))
    yield checksum_row(bench, packed["large"], prepare)
    clear_runs()


def without_checksum(data, parts):
    """The same attached data (of the relative layout parts) with the content
    checksum taken out of its one frame: the descriptor's checksum bit
    cleared, the frame's last four bytes dropped, the stream size in the
    header made to match. The blocks stay byte for byte the same, so only the
    check differs."""
    data = bytearray(data)
    stream = parts.stream
    # The frame header's descriptor follows its 4-byte magic; bit 2 is the
    # content checksum flag (zstd's format).
    if data[stream.offset + 4] & 0x04 == 0:
        raise RuntimeError("the packed stream declares no checksum")
    data[stream.offset + 4] &= ~0x04 & 0xFF
    del data[stream.end - 4:stream.end]
    return parts.with_field(bytes(data), parts.header, "streamSize", stream.size - 4)


def checksum_row(bench, p, prepare):
    """What the content checksum costs a start: the same launcher and stream
    linked once without the checksum, start to entry, side by side; both
    without the digest record, which covers the checksum's bytes."""
    parts = layout.data_layout(PACKER, p.undigested_attached)
    with open(p.undigested_attached, "rb") as f:
        _, image = link_attached_data(bench, without_checksum(f.read(), parts), "large.nocheck")
    measured = bench.hyperfine("checksum-large", [
        to_entry(image),
        to_entry(p.undigested_image),
    ], 10, prepare=prepare)
    return timing_row("extraction", "content checksum, large payload", measured, 1.05,
                      "start to entry with the checksum vs the same stream without it")
