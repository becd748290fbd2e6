"""The launcher's attached data, as the bench writes and reads it: a 16-byte
header (table size, stream size; unsigned 64-bit little-endian), the file
table (per entry: flags and size, unsigned 32 and 64 bits, then the UTF-16LE
name with backslashes and a NUL unit; the last entry flagged LAST_ENTRY),
then the zstd stream. The one copy of the layout in the bench's Python."""
import struct

HEADER_BYTES = 16
STREAM_SIZE_OFFSET = 8
LAST_ENTRY = 4


def table(entries):
    """The file table of (name, size) pairs in table order."""
    records = b""
    for index, (name, size) in enumerate(entries):
        flags = LAST_ENTRY if index == len(entries) - 1 else 0
        records += struct.pack("<IQ", flags, size) + name.encode("utf-16-le") + b"\0\0"
    return records


def header(table_size, stream_size):
    return struct.pack("<QQ", table_size, stream_size)


def read_header(data, offset=0):
    """(table size, stream size) of the attached data at offset."""
    return struct.unpack_from("<QQ", data, offset)


def stream_start(data):
    """Where the stream of the attached data begins."""
    return HEADER_BYTES + read_header(data)[0]


def set_stream_size(data, stream_size):
    """Rewrites the header's stream size of a bytearray in place."""
    struct.pack_into("<Q", data, STREAM_SIZE_OFFSET, stream_size)


def set_first_flags(data, flags):
    """Rewrites the flags of the first table entry of a bytearray in place."""
    struct.pack_into("<I", data, HEADER_BYTES, flags)
