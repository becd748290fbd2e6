#include "attached_data.h"

#include "fatal.h"
#include "image_settings.h"

PayloadReader payloadReader;
const unsigned char* attachedDataPointer;
uint64_t attachedDataSize;

void useLinkedAttachedData() {
    attachedDataPointer = imageAttachedData();
    attachedDataSize = imageAttachedDataLength();
}

// Every fault of the format is the one header message.
static void requireSound(PayloadFault fault) {
    if (fault != payloadFaultNone) fatalError(attachedDataHeaderNotFound);
}

void validatePayloadHeader() {
    requireSound(parsePayloadHeader(attachedDataPointer, attachedDataSize, payloadReader.header));
    payloadReader.tableStart = attachedDataPointer + payloadHeaderBytes;
    payloadReader.tableCursor = payloadReader.tableStart;
    payloadReader.tableEnd = payloadReader.tableStart + payloadReader.header.tableSize;
}

void locateDigestRecord() {
    requireSound(parseDigestRecord(attachedDataPointer, attachedDataSize, payloadReader.header, payloadReader.digests));
}

void verifyAttachedDataDigest() {
    requireSound(checkDataDigest(attachedDataPointer, payloadReader.digests));
}

PayloadEntry readNextEntry() {
    PayloadEntry entry;
    requireSound(parsePayloadEntry(payloadReader.tableCursor, payloadReader.tableEnd, entry));
    return entry;
}

void checkTableEnd() {
    requireSound(checkPayloadTableEnd(payloadReader.tableCursor, payloadReader.tableEnd));
}

void checkDigestCount(uint64_t entries) {
    requireSound(checkPayloadDigestCount(payloadReader.digests, entries));
}
