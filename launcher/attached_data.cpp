#include "attached_data.h"

#include "build_settings.h"
#include "fatal.h"

PayloadReader payloadReader;
const unsigned char* attachedDataPointer;
uint64_t attachedDataSize;

const uint64_t headerBytes = 16;
const size_t entryFixedBytes = 12;

void useLinkedAttachedData() {
    attachedDataPointer = attachedData;
    attachedDataSize = attachedDataLength;
}

[[noreturn]] static void rejectAttachedData() {
    fatalError("Error, couldn't find attached data header.");
}

static uint64_t readLittleEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

void validatePayloadHeader() {
    if (attachedDataSize < headerBytes) rejectAttachedData();
    PayloadHeader& header = payloadReader.header;
    header.tableSize = readLittleEndian(attachedDataPointer, 8);
    header.streamSize = readLittleEndian(attachedDataPointer + 8, 8);
    // Each bound is checked against what is left, so no sum can overflow.
    if (header.tableSize > attachedDataSize - headerBytes) rejectAttachedData();
    if (header.tableSize > tableSizeLimit) rejectAttachedData();
    if (header.streamSize > attachedDataSize - headerBytes - header.tableSize) rejectAttachedData();
    payloadReader.tableStart = attachedDataPointer + headerBytes;
    payloadReader.tableCursor = payloadReader.tableStart;
    payloadReader.tableEnd = payloadReader.tableStart + header.tableSize;
}

// Scans a NUL-terminated UTF-16LE string that starts at offset within the
// left bytes of the table; returns its length in units (1 to 4095).
static size_t scanTableString(size_t offset, size_t left) {
    const unsigned char* cursor = payloadReader.tableCursor;
    for (size_t k = 0;; ++k) {
        if (offset + 2 * (k + 1) > left) rejectAttachedData();
        if (readLittleEndian(cursor + offset + 2 * k, 2) == 0) {
            if (k == 0) rejectAttachedData();
            return k;
        }
        if (k == entryNameMaxUnits) rejectAttachedData();
    }
}

PayloadEntry readNextEntry() {
    const unsigned char* cursor = payloadReader.tableCursor;
    size_t left = static_cast<size_t>(payloadReader.tableEnd - cursor);
    if (left < entryFixedBytes) rejectAttachedData();
    PayloadEntry entry;
    entry.flags = static_cast<uint32_t>(readLittleEndian(cursor, 4));
    if (entry.flags > entryFlagsValidMask) rejectAttachedData();
    entry.name = cursor + entryFixedBytes;
    entry.nameUnits = scanTableString(entryFixedBytes, left);
    size_t end = entryFixedBytes + 2 * (entry.nameUnits + 1);
    if (entry.flags & entryFlagHasSecondString) {
        size_t secondUnits = scanTableString(end, left);
        end += 2 * (secondUnits + 1);
    }
    entry.size = readLittleEndian(cursor + 4, 8);
    payloadReader.tableCursor = cursor + end;
    return entry;
}

void checkTableEnd() {
    if (payloadReader.tableCursor != payloadReader.tableEnd) rejectAttachedData();
}

wchar_t readNameUnit(const PayloadEntry& entry, size_t index) {
    return static_cast<wchar_t>(readLittleEndian(entry.name + 2 * index, 2));
}
