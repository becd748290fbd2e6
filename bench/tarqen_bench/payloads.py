"""The payloads of the rows and what the groups take from them, as explicit
records: Payload (the folder of real files and its contents concatenated,
the reference codecs' input) and PackedPayload (the folder packed as one
frame and with parallel extraction, and the attached data taken from the
images by their layout). Inputs makes each record once per run, on the
first group that asks for it, so that a group run alone makes what it needs
and nothing else."""
import os
import shutil
from dataclasses import dataclass

from . import layout
from .harness import quote
from .payload import files_in_order, make_folder
from .tools import APP, BENCH, PACKER, REAL_FILES

ENTRY = "bench_app.dll"
# The two payloads: real PE files of Wine's behind the bench application.
SIZES = {"large": 150_000_000, "small": 15_000_000}


@dataclass(frozen=True)
class Payload:
    name: str
    folder: str
    concatenated: str  # the files' contents in table order, one file
    files: int
    bytes: int


@dataclass(frozen=True)
class PackedPayload:
    payload: Payload
    image: str           # packed as one frame
    parallel_image: str  # packed with --parallel-extraction (the count it picks)
    frames: int          # of the parallel image's stream
    table_size: int
    stream_size: int     # of the one-frame stream
    parallel_stream_size: int
    attached: str        # the one-frame image's attached data, in a file
    stream: str          # its zstd stream alone, in a file
    parallel_attached: str
    undigested_attached: str  # the one-frame data without its digest record
    undigested_image: str     # ... linked: the stream byte for byte the same


def pack_command(folder, output, extra=(), packer=PACKER):
    """The bench's pack: the build whose starts extract below RUNS_DIR
    (requireAdministrator's default target, the packer's default before
    asInvoker became it), which the rows clear between runs."""
    return [packer, "--quiet", "--entry", ENTRY, "--product", "Velmora", "--version", "1.2.27",
            "--execution-level", "requireAdministrator", "--output", output, *extra, folder]


def link_attached_data(bench, data, name):
    """An image of the same launcher (settings and target spec as the packed
    ones) around the attached data given: its file and the image."""
    path = os.path.join(BENCH, name + ".bin")
    with open(path, "wb") as f:
        f.write(data)
    image = os.path.join(BENCH, name + ".exe")
    bench.run([PACKER, "--quiet", "--product", "Velmora", "--version", "1.2.27", "--attached-data", path,
               "--output", image])
    return path, image


def image_paths(name):
    """Where the images of the payload name are packed: (one frame, parallel).
    The pack group times its packs into these, and a run packs each once."""
    return os.path.join(BENCH, name + ".exe"), os.path.join(BENCH, name + ".parallel.exe")


def zstd_reference(name):
    """The pack rows' reference output: zstd -19 of the concatenated files."""
    return os.path.join(BENCH, name + ".ref.zst")


def save(data, path):
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_payload(bench, name):
    folder = os.path.join(BENCH, "payload-" + name)
    make_folder(folder, APP, REAL_FILES, SIZES[name])
    order = files_in_order(folder, ENTRY)
    concatenated = os.path.join(BENCH, name + ".cat")
    with open(concatenated, "wb") as out:
        for relative in order:
            with open(os.path.join(folder, relative.replace("\\", os.sep)), "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
    payload = Payload(name, folder, concatenated, len(order), os.path.getsize(concatenated))
    bench.log("payload %s: %d files, %.1f MB" % (name, payload.files, payload.bytes / 1e6))
    return payload


def make_packed(bench, payload):
    """The payload's images (packed where this run has not packed them yet:
    the packer makes the same bytes of the same folder every time) and what
    the groups take from them."""
    image, parallel = image_paths(payload.name)
    for output, extra in ((image, []), (parallel, ["--parallel-extraction"])):
        if not os.path.exists(output) or os.path.getmtime(output) < bench.started:
            bench.run(pack_command(payload.folder, output, extra))
    one = layout.image_layout(PACKER, image)
    many = layout.image_layout(PACKER, parallel)
    data = layout.attached_bytes(image, one)
    inside = one.relative()
    base = os.path.join(BENCH, payload.name)
    stream = save(data[inside.stream.offset:inside.stream.end], base + ".stream.zst")
    if inside.digest_record is None:
        raise RuntimeError("the packed attached data carries no digest record")
    undigested_attached, undigested_image = link_attached_data(bench, data[:inside.stream.end],
                                                               payload.name + ".nodigests")
    return PackedPayload(payload, image, parallel, many.frames, one.table.size, one.stream.size, many.stream.size,
                         save(data, base + ".attached.bin"), stream,
                         save(layout.attached_bytes(parallel, many), base + ".parallel.attached.bin"),
                         undigested_attached, undigested_image)


def save_attached_data(image, name):
    """The attached data of a packed image, in a file of its own."""
    return save(layout.attached_bytes(image, layout.image_layout(PACKER, image)),
                os.path.join(BENCH, name + ".attached.bin"))


class Inputs:
    """The records of one run, made on first use: what a group names in its
    INPUTS ("payloads": {name: Payload}, "packed": {name: PackedPayload})."""

    def __init__(self, bench):
        self.bench = bench
        self.payloads = {}
        self.packed = {}

    def payload_records(self):
        for name in SIZES:
            if name not in self.payloads:
                self.payloads[name] = make_payload(self.bench, name)
        return dict(self.payloads)

    def packed_records(self):
        for name, payload in self.payload_records().items():
            if name not in self.packed:
                self.packed[name] = make_packed(self.bench, payload)
        return dict(self.packed)

    def of(self, kind):
        if kind is None:
            return None
        return {"payloads": self.payload_records, "packed": self.packed_records}[kind]()

    def summary(self):
        """The payloads made in this run, for results.json."""
        return {name: {"files": p.files, "bytes": p.bytes} for name, p in self.payloads.items()}


def unpack_reference(stream, reference_dir):
    """The shell command of the extraction rows' reference decode: zstd -d of
    the one-frame stream (a file of its own) into one file."""
    output = os.path.join(reference_dir, "payload.bin")
    return "zstd -q -f -d --long=27 %s -o %s" % (quote(stream), quote(output))
