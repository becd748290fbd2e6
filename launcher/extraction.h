// Payload extraction: one streaming decoder over the whole compressed stream,
// decoded once, front to back; every decoded byte goes into exactly one file.
#pragma once

#include <stddef.h>
#include <windows.h>

#include "attached_data.h"
#include "wide_path.h"

// Full path of the entry being handled.
extern WidePath currentEntryPath;

// Allocates the 128 KiB decode window and the decoder and points the stream
// input at the compressed stream. Returns only on success.
void setUpDecoder();

// Fills currentEntryPath with the target directory, a backslash and the
// entry's name; records the first entry's path as firstEntryPath.
void composeEntryPath(const PayloadEntry& entry);

// A launcher run refuses entries with a second string (header message).
void rejectSecondString(const PayloadEntry& entry);

// Creates the directory of currentEntryPath and the file itself, which must
// not exist yet, and returns its handle, open for writing. A file that cannot
// be created (or exists already) is reported with its path (exit code 2).
HANDLE createEntryFile();

// Creates the entry's directory and file at currentEntryPath and writes its
// size decoded bytes into it, in pieces of at most 32 KiB.
void extractEntry(const PayloadEntry& entry);

// Every entry of the checked table, front to back, each composed, its name
// checked and extracted, up to the last one. Always inlined into its caller,
// as a loop written out there would be.
__attribute__((always_inline)) inline void extractEveryEntry() {
    for (;;) {
        PayloadEntry entry = readNextEntry();
        composeEntryPath(entry);
        rejectSecondString(entry);
        extractEntry(entry);
        if (entry.flags & entryFlagLastEntry) break;
    }
}

// Fills buffer with the next count (at most 32 KiB) decoded bytes of the
// stream. Returns only on success.
void readPayloadBytes(unsigned char* buffer, size_t count);

// Frees the decoder, then the decode window.
void releaseDecoder();
