#include "extraction.h"

#include "fatal.h"

WidePath currentEntryPath;

// Not yet: the table is walked and validated, nothing is decoded or written.
void setUpDecoder() {}
void composeEntryPath(const PayloadEntry&) {}
void rejectSecondString(const PayloadEntry& entry) {
    if (entry.flags & entryFlagHasSecondString) fatalError("Error, couldn't find attached data header.");
}
void extractEntry(const PayloadEntry&) {}
void readPayloadBytes(unsigned char*, size_t) {}
void releaseDecoder() {}
