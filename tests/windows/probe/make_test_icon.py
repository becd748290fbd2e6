#!/usr/bin/env python3
"""Writes the icon of the EXE probe: a 256-pixel PNG image in one colour and
a 48-pixel bitmap image (24 bits, with its mask) in another, so that a test
can tell which image the launcher took for each of its sizes.
   make_test_icon.py <output.ico>"""
import struct
import sys
import zlib

PNG_COLOUR = (200, 40, 90, 255)
BITMAP_COLOUR = (30, 160, 70)


def png(size, rgba):
    row = b"\x00" + bytes(rgba) * size
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(row * size, 9))
            + chunk(b"IEND", b""))


def bitmap(size, rgb):
    # BITMAPINFOHEADER with the doubled height, bottom-up rows (blue, green,
    # red), then the 1-bit mask, all of it opaque.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (size * 3 + 3) // 4 * 4
    row = bytes((rgb[2], rgb[1], rgb[0])) * size
    colours = (row + b"\x00" * (stride - len(row))) * size
    mask = b"\x00" * ((size + 31) // 32 * 4) * size
    return header + colours + mask


def main():
    images = [(256, png(256, PNG_COLOUR), 32), (48, bitmap(48, BITMAP_COLOUR), 24)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image, bits in images:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(image), offset + len(data))
        data += image
    with open(sys.argv[1], "wb") as out:
        out.write(directory + data)


main()
