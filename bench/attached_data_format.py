"""The launcher's attached data, as the bench writes and reads it: a 16-byte
header (table size, stream size; unsigned 64-bit little-endian), the file
table (per entry: flags and size, unsigned 32 and 64 bits, then the UTF-16LE
name with backslashes and a NUL unit; the last entry flagged LAST_ENTRY),
then the zstd stream and, in data that carries digests, the digest record:
DIGEST_RECORD_MAGIC, 8 bytes per entry, the data digest (8 bytes) and
DIGEST_RECORD_END_MAGIC, the last bytes of the data. The stream is one zstd
frame or, in an image built for parallel extraction, several independent
frames cut by decoded size alone, so that a file may span frames; the cut is
not recorded (zstd's own tools and the inspector read the frames, the bench
asks the inspector for their count). The one copy of the layout in the
bench's Python; it writes no digest (the packer and the test tool do)."""
import struct

HEADER_BYTES = 16
STREAM_SIZE_OFFSET = 8
LAST_ENTRY = 4
DIGEST_RECORD_MAGIC = b"tarqen.d"
DIGEST_RECORD_END_MAGIC = b"tarqen.e"
DIGEST_BYTES = 8
DIGEST_RECORD_FIXED_BYTES = 2 * len(DIGEST_RECORD_MAGIC) + DIGEST_BYTES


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


def stream_end(data):
    """Where the stream of the attached data ends: its digest record, if it
    has one, begins here."""
    table_size, stream_size = read_header(data)
    return HEADER_BYTES + table_size + stream_size


def has_digests(data):
    end = stream_end(data)
    return data[end:end + len(DIGEST_RECORD_MAGIC)] == DIGEST_RECORD_MAGIC and \
        data.endswith(DIGEST_RECORD_END_MAGIC)


def without_digests(data):
    """The same attached data without its digest record: what an image
    made without digests carries."""
    return bytes(data[:stream_end(data)])


def digest_record_bytes(data, end, entries):
    """The length of the digest record of a table of entries that begins at
    end of data (where a stream ends), 0 where none begins there."""
    if data[end:end + len(DIGEST_RECORD_MAGIC)] != DIGEST_RECORD_MAGIC:
        return 0
    return DIGEST_RECORD_FIXED_BYTES + DIGEST_BYTES * entries
