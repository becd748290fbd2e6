"""Where the parts of attached data lie, as `tarqen inspect --json` gives
them ("layout": the format's one home, the packer's own reader), so that the
bench cuts, copies and changes attached data by offsets it is told instead of
a copy of the format or a search of an image's bytes.

An image's layout has file offsets; the layout of attached data in a file of
its own (data_layout) has offsets from the data's first byte."""
import json
import os
import subprocess
import tempfile
from dataclasses import dataclass


@dataclass(frozen=True)
class Part:
    """A part of the attached data: its first byte, its length and its fixed
    fields (name -> (offset from the part's start, bytes))."""
    offset: int
    size: int
    fields: tuple = ()

    @property
    def end(self):
        return self.offset + self.size

    def field(self, name):
        return dict(self.fields)[name]


def _part(document):
    fields = tuple((name, (f["offset"], f["size"])) for name, f in sorted(document.get("fields", {}).items()))
    return Part(document["offset"], document["size"], fields)


@dataclass(frozen=True)
class Layout:
    attached: Part
    header: Part
    table: Part
    stream: Part
    digest_record: Part  # None where the data carries no digest record
    frames: int
    files: int

    def moved(self, by):
        """The same layout with every offset moved by by bytes."""
        move = lambda part: part and Part(part.offset + by, part.size, part.fields)
        return Layout(move(self.attached), move(self.header), move(self.table), move(self.stream),
                      move(self.digest_record), self.frames, self.files)

    def relative(self):
        """The layout with the attached data's first byte at offset 0."""
        return self.moved(-self.attached.offset)

    def with_field(self, data, part, name, value):
        """data (the bytes this layout describes) with the named field of
        part set to value, in the format's byte order."""
        offset, size = part.field(name)
        at = part.offset + offset
        return data[:at] + value.to_bytes(size, "little") + data[at + size:]


def inspect(packer, image):
    """The inspector's whole JSON document of image."""
    out = subprocess.run([packer, "inspect", "--json", image], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def image_layout(packer, image):
    """The layout of the attached data in image, at its file offsets."""
    document = inspect(packer, image)
    layout = document["layout"]
    if layout["byteOrder"] != "little-endian":
        raise RuntimeError("the inspector gives a byte order the bench does not write: %s" % layout["byteOrder"])
    record = layout.get("digestRecord")
    return Layout(_part(layout["attachedData"]), _part(layout["header"]), _part(layout["table"]),
                  _part(layout["stream"]), record and _part(record), document["frames"], len(document["files"]))


def data_layout(packer, data):
    """The layout of the attached data in the file data: an image linked
    around it for the inspector, offsets from the data's first byte."""
    with tempfile.TemporaryDirectory(prefix="tarqen-layout-") as scratch:
        image = os.path.join(scratch, "layout.exe")
        subprocess.run([packer, "--quiet", "--product", "Layout", "--version", "1.0.0", "--attached-data", data,
                        "--output", image], check=True)
        return image_layout(packer, image).relative()


def attached_bytes(image, layout):
    """The attached data of image, whose layout is given."""
    with open(image, "rb") as f:
        f.seek(layout.attached.offset)
        return f.read(layout.attached.size)
