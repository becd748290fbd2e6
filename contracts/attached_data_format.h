// The layout of the attached data and its one parser. The attached data is
// a 16-byte header (tableSize, streamSize), a file table in the clear, a
// zstd stream with the contents of all files in table order and, behind the
// stream, the digest record (see below) where the data carries one; the
// executable carries it with its build-time settings through the directory
// of its .tarqen section. The launcher, the parallel extraction, the
// inspector and the writers all read through these functions.
//
// docs/format.md describes these bytes for readers of the image, with its
// versions; a change here changes it too.
//
// Plain C++ without a platform header, for both builds. The parser keeps no
// state of its own: the caller owns the cursor, every bound is checked
// against what is left, and each function returns its finding.
#pragma once

#include <stddef.h>
#include <stdint.h>

// xxHash, header-only: every function inlined, no library to link.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

// The header: two unsigned 64-bit fields, the file table right behind it.
const size_t headerTableSizeOffset = 0;
const size_t headerStreamSizeOffset = 8;
const size_t headerFieldBytes = 8;
const size_t payloadHeaderBytes = 16;

// A table entry: flags, size, then the NUL-terminated UTF-16LE name and,
// with entryFlagHasSecondString, a second such string. No length field: the
// record ends behind its last NUL unit.
const size_t entryFlagsOffset = 0;
const size_t entryFlagsBytes = 4;
const size_t entrySizeOffset = 4;
const size_t entrySizeBytes = 8;
const size_t entryFixedBytes = 12;
const size_t entryUnitBytes = 2;

// Flags of a table entry; values above 7 are invalid. Bit 1 means nothing.
const uint32_t entryFlagHasSecondString = 2;
const uint32_t entryFlagLastEntry = 4;
const uint32_t entryFlagsValidMask = 7;

// Names and second strings end with a NUL among their first 4096 units.
const size_t entryNameMaxUnits = 4095;
// A file table larger than this is refused, whatever the data's length.
const uint64_t tableSizeLimit = 0x10000000;

// The directory at the start of the .tarqen section: the magic, then
// unsigned 32-bit image-relative addresses of the attached data, of its
// 64-bit length, of the three wide build-time strings and of the byte that
// tells an EXE entry (non-zero) from a DLL entry.
const char imageDirectoryMagic[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', '1'};
const size_t imageDirectoryMagicBytes = 8;
const size_t imageDirectoryBytes = 32;
const size_t imageDirectoryFieldBytes = 4;
const size_t imageDirectoryAttachedDataOffset = 8;
const size_t imageDirectoryLengthOffset = 12;
const size_t imageDirectoryTargetSpecOffset = 16;
const size_t imageDirectoryProductOffset = 20;
const size_t imageDirectoryVersionOffset = 24;
const size_t imageDirectoryEntryKindOffset = 28;
const size_t attachedLengthBytes = 8;

// The digest record behind the stream: the data's own check that the
// launcher makes before it writes anything, and each file's, by which a host
// run proves the directory it loads from. The digests are XXH3-64 (seed 0),
// stored little-endian. In order:
//   digestRecordMagic   8 bytes
//   entry digests       8 bytes per table entry, in table order: the digest
//                       of that file's content
//   data digest         8 bytes: the digest of every byte of the attached
//                       data in front of it (header, table, stream, the
//                       magic and the entry digests)
//   digestRecordEndMagic 8 bytes, the last of the attached data.
// Data without digests (older images, hand-made attached data) has no
// record; whatever follows its stream is never read. Both magics are looked
// for, so that damage to either one is found as damage, not taken for data
// without digests.
const char digestRecordMagic[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', 'd'};
const char digestRecordEndMagic[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', 'e'};
const size_t digestRecordMagicBytes = 8;
const size_t digestBytes = 8;
// The record without its entry digests: both magics and the data digest.
const size_t digestRecordFixedBytes = 2 * digestRecordMagicBytes + digestBytes;

// The stream is one zstd frame, or several (an image built for parallel
// extraction): independent frames back to back that concatenated decode to
// exactly the bytes of the one-frame stream, each declaring its content size
// and carrying its content checksum. Such a stream is cut by decoded size
// alone, so that each frame is an equal share of the work: every frame but
// the last holds framedStreamBudget(total, frames) bytes and the last the
// rest, wherever the files' boundaries lie. A file may so begin in one frame
// and end in another, two or more further on. The cut is not recorded: a
// reader maps the frames to the entries by their declared content sizes, and
// accepts any cut that covers the table exactly.

// The decoded bytes of every frame but the last of total bytes cut into
// frames (at least 1): total / frames rounded up, so that the frames number
// at most frames. Depends on nothing but the two numbers, so the same inputs
// are cut alike on every machine.
inline uint64_t framedStreamBudget(uint64_t total, uint64_t frames) {
    return frames <= 1 ? total : total / frames + (total % frames != 0);
}

struct PayloadHeader {
    uint64_t tableSize;
    uint64_t streamSize;
};

// A view into the table, not a copy. The strings are unaligned UTF-16LE:
// read them unit by unit (entryUnit), never through a wide pointer.
struct PayloadEntry {
    uint32_t flags;
    uint64_t size;
    const unsigned char* name;
    size_t nameUnits;
};

// Where the digest record lies, once found; present is false for data
// without digests.
struct DigestRecord {
    bool present;
    // The first entry digest; entryCount of them follow each other.
    const unsigned char* entryDigests;
    uint64_t entryCount;
    // The data digest as recorded, and how many bytes from the start of the
    // attached data it covers.
    uint64_t dataDigest;
    uint64_t coveredBytes;
};

// What a parse found; every fault but payloadFaultNone is a refusal.
enum PayloadFault {
    payloadFaultNone,
    // Fewer than 16 bytes: no header.
    payloadFaultShortHeader,
    // tableSize beyond the data or beyond tableSizeLimit.
    payloadFaultTableSize,
    // streamSize beyond what follows the table.
    payloadFaultStreamSize,
    // Fewer than 12 bytes left where an entry would begin.
    payloadFaultShortEntry,
    // Flags above 7.
    payloadFaultFlags,
    // A string without its NUL unit before the table's end.
    payloadFaultStringPastEnd,
    // A string of more than 4095 units.
    payloadFaultStringTooLong,
    payloadFaultEmptyName,
    payloadFaultEmptySecondString,
    // Bytes between the lastEntry entry and the table's end.
    payloadFaultBytesBehindTable,
    // One magic of the digest record without the other, or a record whose
    // length holds no whole number of entry digests.
    payloadFaultDigestRecord,
    // The data digest differs from the digest of the bytes it covers.
    payloadFaultDataDigest,
    // The record holds another number of entry digests than the table entries.
    payloadFaultDigestCount,
};

// Reads the header of the size bytes at data and checks both sizes against
// what is left behind it. The table then spans payloadHeaderBytes to
// payloadHeaderBytes + tableSize, the stream follows it.
PayloadFault parsePayloadHeader(const unsigned char* data, uint64_t size, PayloadHeader& header);

// Reads and checks the entry at cursor, within the table up to tableEnd,
// and on success moves cursor behind it (behind the second string when there
// is one). On a fault the cursor stays; entry holds what was read before the
// fault (the flags always, once 12 bytes were there).
PayloadFault parsePayloadEntry(const unsigned char*& cursor, const unsigned char* tableEnd, PayloadEntry& entry);

// After the lastEntry entry: the table must end exactly at the cursor.
PayloadFault checkPayloadTableEnd(const unsigned char* cursor, const unsigned char* tableEnd);

// The record right behind entry in a table already parsed whole: trusted,
// no bound is checked again. Only for an entry that is not the last.
PayloadEntry entryBehind(const PayloadEntry& entry);

// Finds the digest record of the size bytes at data, whose header has been
// parsed. No record (neither magic where it would lie): payloadFaultNone
// with record.present false. The record is only located here; its digests
// are checked by checkDataDigest and by whoever reads the files.
PayloadFault parseDigestRecord(const unsigned char* data, uint64_t size, const PayloadHeader& header,
                               DigestRecord& record);

// Compares the recorded data digest with the digest of the bytes it covers
// (one pass over them): payloadFaultDataDigest when they differ.
PayloadFault checkDataDigest(const unsigned char* data, const DigestRecord& record);

// After a walk over the whole table: the record must hold one digest per
// entry. Always sound for data without digests.
PayloadFault checkPayloadDigestCount(const DigestRecord& record, uint64_t entries);

// The recorded digest of the index-th entry's content (index below entryCount).
uint64_t recordedEntryDigest(const DigestRecord& record, size_t index);

// The digest of count bytes, in one pass.
inline uint64_t digestOfBytes(const void* bytes, size_t count) {
    return XXH3_64bits(bytes, count);
}

// The digest of content read in pieces: begin, add each piece in order, then
// take the value; equal to digestOfBytes over the pieces joined. The state
// holds no pointer to the pieces and needs no release.
struct ContentDigest {
    XXH3_state_t state;
};

inline void beginContentDigest(ContentDigest& digest) {
    XXH3_INITSTATE(&digest.state);
    XXH3_64bits_reset(&digest.state);
}

inline void addToContentDigest(ContentDigest& digest, const void* bytes, size_t count) {
    XXH3_64bits_update(&digest.state, bytes, count);
}

inline uint64_t contentDigestValue(const ContentDigest& digest) {
    return XXH3_64bits_digest(&digest.state);
}

// Stores a digest little-endian into the digestBytes bytes at destination.
inline void storeDigest(unsigned char* destination, uint64_t digest) {
    for (size_t i = 0; i < digestBytes; ++i) destination[i] = static_cast<unsigned char>(digest >> (8 * i));
}

// Unit index of a table string, read little-endian without alignment.
inline char16_t entryUnit(const unsigned char* text, size_t index) {
    return static_cast<char16_t>(text[entryUnitBytes * index] | (text[entryUnitBytes * index + 1] << 8));
}
