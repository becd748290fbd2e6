#include "attached_data_format.h"

#include "little_endian.h"

PayloadFault parsePayloadHeader(const unsigned char* data, uint64_t size, PayloadHeader& header) {
    header = PayloadHeader{0, 0};
    if (size < payloadHeaderBytes) return payloadFaultShortHeader;
    header.tableSize = readLittleEndian(data + headerTableSizeOffset, headerFieldBytes);
    header.streamSize = readLittleEndian(data + headerStreamSizeOffset, headerFieldBytes);
    // Each bound is checked against what is left, so no sum can overflow.
    if (header.tableSize > size - payloadHeaderBytes) return payloadFaultTableSize;
    if (header.tableSize > tableSizeLimit) return payloadFaultTableSize;
    if (header.streamSize > size - payloadHeaderBytes - header.tableSize) return payloadFaultStreamSize;
    return payloadFaultNone;
}

// Scans a NUL-terminated string that starts at offset within the left bytes
// of the record; gives its length in units (1 to 4095).
static PayloadFault scanTableString(const unsigned char* record, size_t offset, size_t left, size_t& units) {
    for (size_t k = 0;; ++k) {
        if (offset + entryUnitBytes * (k + 1) > left) return payloadFaultStringPastEnd;
        if (entryUnit(record + offset, k) == 0) {
            units = k;
            return k == 0 ? payloadFaultEmptyName : payloadFaultNone;
        }
        if (k == entryNameMaxUnits) return payloadFaultStringTooLong;
    }
}

PayloadFault parsePayloadEntry(const unsigned char*& cursor, const unsigned char* tableEnd, PayloadEntry& entry) {
    entry = PayloadEntry{0, 0, nullptr, 0};
    size_t left = static_cast<size_t>(tableEnd - cursor);
    if (left < entryFixedBytes) return payloadFaultShortEntry;
    entry.flags = static_cast<uint32_t>(readLittleEndian(cursor + entryFlagsOffset, entryFlagsBytes));
    entry.size = readLittleEndian(cursor + entrySizeOffset, entrySizeBytes);
    if (entry.flags > entryFlagsValidMask) return payloadFaultFlags;
    entry.name = cursor + entryFixedBytes;
    PayloadFault fault = scanTableString(cursor, entryFixedBytes, left, entry.nameUnits);
    if (fault != payloadFaultNone) return fault;
    size_t end = entryFixedBytes + entryUnitBytes * (entry.nameUnits + 1);
    if (entry.flags & entryFlagHasSecondString) {
        size_t secondUnits = 0;
        fault = scanTableString(cursor, end, left, secondUnits);
        if (fault == payloadFaultEmptyName) return payloadFaultEmptySecondString;
        if (fault != payloadFaultNone) return fault;
        end += entryUnitBytes * (secondUnits + 1);
    }
    cursor += end;
    return payloadFaultNone;
}

PayloadFault checkPayloadTableEnd(const unsigned char* cursor, const unsigned char* tableEnd) {
    return cursor == tableEnd ? payloadFaultNone : payloadFaultBytesBehindTable;
}

// Skips a NUL-terminated string known to be complete; returns what follows.
static const unsigned char* behindString(const unsigned char* text, size_t& units) {
    units = 0;
    while (entryUnit(text, units) != 0) ++units;
    return text + entryUnitBytes * (units + 1);
}

PayloadEntry entryBehind(const PayloadEntry& entry) {
    const unsigned char* record = entry.name + entryUnitBytes * (entry.nameUnits + 1);
    if (entry.flags & entryFlagHasSecondString) {
        size_t secondUnits = 0;
        record = behindString(record, secondUnits);
    }
    PayloadEntry next;
    next.flags = static_cast<uint32_t>(readLittleEndian(record + entryFlagsOffset, entryFlagsBytes));
    next.size = readLittleEndian(record + entrySizeOffset, entrySizeBytes);
    next.name = record + entryFixedBytes;
    behindString(next.name, next.nameUnits);
    return next;
}

static bool bytesAre(const unsigned char* bytes, const char (&expected)[digestRecordMagicBytes]) {
    for (size_t i = 0; i < digestRecordMagicBytes; ++i) {
        if (bytes[i] != static_cast<unsigned char>(expected[i])) return false;
    }
    return true;
}

PayloadFault parseDigestRecord(const unsigned char* data, uint64_t size, const PayloadHeader& header,
                               DigestRecord& record) {
    record = DigestRecord{false, nullptr, 0, 0, 0};
    // The header check has bounded header, table and stream by size.
    uint64_t streamEnd = payloadHeaderBytes + header.tableSize + header.streamSize;
    uint64_t left = size - streamEnd;
    bool startMark = left >= digestRecordMagicBytes && bytesAre(data + streamEnd, digestRecordMagic);
    // The end is looked at even where it would overlap the stream: a header
    // whose sizes were damaged moves the stream's end, not the data's.
    bool endMark = size >= payloadHeaderBytes + digestRecordMagicBytes &&
                   bytesAre(data + size - digestRecordMagicBytes, digestRecordEndMagic);
    if (!startMark && !endMark) return payloadFaultNone;
    if (!startMark || !endMark || left < digestRecordFixedBytes) return payloadFaultDigestRecord;
    if ((left - digestRecordFixedBytes) % digestBytes != 0) return payloadFaultDigestRecord;
    record.present = true;
    record.entryDigests = data + streamEnd + digestRecordMagicBytes;
    record.entryCount = (left - digestRecordFixedBytes) / digestBytes;
    record.coveredBytes = size - digestRecordMagicBytes - digestBytes;
    record.dataDigest = readLittleEndian(data + record.coveredBytes, digestBytes);
    return payloadFaultNone;
}

PayloadFault checkDataDigest(const unsigned char* data, const DigestRecord& record) {
    if (!record.present) return payloadFaultNone;
    uint64_t digest = digestOfBytes(data, static_cast<size_t>(record.coveredBytes));
    return digest == record.dataDigest ? payloadFaultNone : payloadFaultDataDigest;
}

PayloadFault checkPayloadDigestCount(const DigestRecord& record, uint64_t entries) {
    return !record.present || record.entryCount == entries ? payloadFaultNone : payloadFaultDigestCount;
}

uint64_t recordedEntryDigest(const DigestRecord& record, size_t index) {
    return readLittleEndian(record.entryDigests + digestBytes * index, digestBytes);
}
