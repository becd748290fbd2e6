// Reader of the attached data in the launcher: the process-wide reader over
// the linked array, on the shared parser of the format, with the launcher's
// one message for every violation. The reader works in place on the
// read-only image and allocates nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zstd.h>

#include "attached_data_format.h"

// Filled by validatePayloadHeader and locateDigestRecord; the table
// half is used by readNextEntry, the decoding half (streamInput,
// decodeWindow, decoder) by the extraction, the digests by the host run's
// proof of its directory.
struct PayloadReader {
    PayloadHeader header;
    DigestRecord digests;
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

// The attached data the reader works on; set from the image's attached data
// (its settings record) before the header check. Tests point them at their own blobs.
extern const unsigned char* attachedDataPointer;
extern uint64_t attachedDataSize;

// Points attachedDataPointer and attachedDataSize at the image's attached data.
void useLinkedAttachedData();

// Checks the header against attachedDataSize and sets up the table part of
// payloadReader. Returns only on success; any violation is the header message.
void validatePayloadHeader();

// After the header check, in both roles: locates the digest record. One
// whose marks or length are damaged is the header message; data without
// digests passes.
void locateDigestRecord();

// Launcher run, after locateDigestRecord and before anything is written:
// where the data carries digests, the data digest over header, table,
// stream and entry digests must match (one pass over the attached data),
// else the header message.
void verifyAttachedDataDigest();

// Reads and validates the entry at tableCursor and moves the cursor behind it.
// Returns only on success; any violation is the header message.
PayloadEntry readNextEntry();

// After the lastEntry entry: the table must end exactly there.
void checkTableEnd();

// After a walk over the whole table of entries entries: the digest record,
// where there is one, holds exactly one digest per entry.
void checkDigestCount(uint64_t entries);

// Unit index of an entry's name, read little-endian without alignment.
inline wchar_t readNameUnit(const PayloadEntry& entry, size_t index) {
    return static_cast<wchar_t>(entryUnit(entry.name, index));
}
