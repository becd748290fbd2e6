// Reader of the attached data: a 16-byte header, a file table in the clear and
// one zstd stream with the contents of all files in table order. The reader
// works in place on the read-only image and allocates nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zstd.h>

// Flags of a table entry; values above 7 are invalid.
const uint32_t entryFlagHasSecondString = 2;
const uint32_t entryFlagLastEntry = 4;
const uint32_t entryFlagsValidMask = 7;

// Names and second strings end with a NUL among their first 4096 units.
const size_t entryNameMaxUnits = 4095;
// A file table larger than this is refused, whatever the data's length.
const uint64_t tableSizeLimit = 0x10000000;

struct PayloadHeader {
    uint64_t tableSize;
    uint64_t streamSize;
};

// A view into the table, not a copy. The name is unaligned UTF-16LE: read it
// unit by unit (readNameUnit), never through a wchar_t pointer.
struct PayloadEntry {
    uint32_t flags;
    uint64_t size;
    const unsigned char* name;
    size_t nameUnits;
};

// Filled by validatePayloadHeader; the table half is used by readNextEntry,
// the decoding half (streamInput, decodeWindow, decoder) by the extraction.
struct PayloadReader {
    PayloadHeader header;
    const unsigned char* tableStart;
    const unsigned char* tableCursor;
    const unsigned char* tableEnd;
    ZSTD_inBuffer streamInput;
    ZSTD_outBuffer decodeWindow;
    ZSTD_DCtx* decoder;
    // Result of the latest ZSTD_decompressStream call, 0 before the first:
    // 0 exactly when a frame has just ended with all of its bytes handed out.
    size_t lastDecodeResult;
};

extern PayloadReader payloadReader;

// The attached data the reader works on; set from the build-time array and
// its length before the header check. Tests point them at their own blobs.
extern const unsigned char* attachedDataPointer;
extern uint64_t attachedDataSize;

// Points attachedDataPointer and attachedDataSize at the linked array.
void useLinkedAttachedData();

// Checks the header against attachedDataSize and sets up the table part of
// payloadReader. Returns only on success; any violation is the header message.
void validatePayloadHeader();

// Reads and validates the entry at tableCursor and moves the cursor behind it.
// Returns only on success; any violation is the header message.
PayloadEntry readNextEntry();

// After the lastEntry entry: the table must end exactly there.
void checkTableEnd();

// Unit index of an entry's name, read little-endian without alignment.
wchar_t readNameUnit(const PayloadEntry& entry, size_t index);
