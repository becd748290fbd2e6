#include "extraction.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "directories.h"
#include "environment.h"
#include "fatal.h"
#include "run_state.h"
#include "stop.h"

WidePath currentEntryPath;

// The window is the decoder's recommended output size (one full block), so a
// call hands out a whole block when the decoder has one.
const size_t decodeWindowCapacity = 131072;
// The largest piece written to a file with one call.
const size_t writeChunkCapacity = 32768;

static unsigned char* decodeWindowBuffer;
static unsigned char writeChunk[writeChunkCapacity];
// Copy of currentEntryPath cut at its last backslash: the file's directory.
static WidePath entryDirectory;

// Before the first entry, in both roles; the header has been accepted, so
// tableEnd and streamSize describe the stream inside the attached data.
void setUpDecoder() {
    decodeWindowBuffer = static_cast<unsigned char*>(malloc(decodeWindowCapacity));
    if (decodeWindowBuffer == nullptr) fatalError(memoryNotAllocated);
    payloadReader.decoder = ZSTD_createDCtx();
    if (payloadReader.decoder == nullptr) fatalError(memoryNotAllocated);
    payloadReader.streamInput = {payloadReader.tableEnd, static_cast<size_t>(payloadReader.header.streamSize), 0};
    payloadReader.decodeWindow = {decodeWindowBuffer, 0, 0};
}

// The name is appended exactly as stored: the table check has held it to the
// shared name rules (no drive, no "..", no other separator) before. A path
// too long for a WidePath is a faulty table, reported as such; only a target
// directory without room for the backslash is an exceeded bound.
void composeEntryPath(const PayloadEntry& entry) {
    currentEntryPath[0] = L'\0';
    copyWideBounded(currentEntryPath, targetDirectory, widePathCapacity);
    size_t length = wcslen(currentEntryPath);
    if (length > widePathCapacity - 2) stopOnExceededBound();
    currentEntryPath[length++] = L'\\';
    if (length + entry.nameUnits + 1 > widePathCapacity) fatalError(attachedDataHeaderNotFound);
    for (size_t i = 0; i < entry.nameUnits; ++i) currentEntryPath[length + i] = readNameUnit(entry, i);
    currentEntryPath[length + entry.nameUnits] = L'\0';
    if (firstEntryPath[0] == L'\0') wcscpy(firstEntryPath, currentEntryPath);
}

void rejectSecondString(const PayloadEntry& entry) {
    if (entry.flags & entryFlagHasSecondString) fatalError(attachedDataHeaderNotFound);
}

// Decodes the next run of bytes into the emptied window. windowFull belongs
// to one request: all input consumed means the stream has run out unless a
// decoder call of this same request filled the whole window (the decoder may
// then hold more). The decoder keeps back its last input byte until all its
// output is handed out, so consumed input with room left in the window means
// nothing more will come.
static void refillDecodeWindow(bool& windowFull) {
    ZSTD_inBuffer& input = payloadReader.streamInput;
    ZSTD_outBuffer& window = payloadReader.decodeWindow;
    if (input.pos == input.size && !windowFull) fatalError(attachedDataNotDecodable);
    window.size = decodeWindowCapacity;
    window.pos = 0;
    size_t result = ZSTD_decompressStream(payloadReader.decoder, &window, &input);
    if (ZSTD_isError(result)) fatalError(attachedDataNotDecodable);
    payloadReader.lastDecodeResult = result;
    size_t produced = window.pos;
    windowFull = produced == decodeWindowCapacity;
    window.size = produced;
    window.pos = 0;
}

// The loop of one request, with the request's windowFull.
static void gatherPayloadBytes(unsigned char* buffer, size_t count, bool& windowFull) {
    ZSTD_outBuffer& window = payloadReader.decodeWindow;
    while (count > 0) {
        size_t available = window.size - window.pos;
        if (available == 0) {
            refillDecodeWindow(windowFull);
            continue;
        }
        size_t taken = available < count ? available : count;
        memcpy(buffer, static_cast<unsigned char*>(window.dst) + window.pos, taken);
        window.pos += taken;
        buffer += taken;
        count -= taken;
    }
}

void readPayloadBytes(unsigned char* buffer, size_t count) {
    bool windowFull = false;
    gatherPayloadBytes(buffer, count, windowFull);
}

// One request like readPayloadBytes, but the bytes stay in the window when
// they lie there whole; only a piece that straddles a refill is gathered into
// writeChunk. Saves copying most of the payload once more; the bytes and the
// decoder calls are those of readPayloadBytes.
static const unsigned char* nextPayloadPiece(size_t count) {
    ZSTD_outBuffer& window = payloadReader.decodeWindow;
    bool windowFull = false;
    while (window.size == window.pos) refillDecodeWindow(windowFull);
    if (window.size - window.pos >= count) {
        const unsigned char* piece = static_cast<unsigned char*>(window.dst) + window.pos;
        window.pos += count;
        return piece;
    }
    gatherPayloadBytes(writeChunk, count, windowFull);
    return writeChunk;
}

// The file's directory: currentEntryPath up to its last backslash, never the
// one in the very first unit. There always is one, at the latest the
// backslash behind the target directory.
static void prepareEntryDirectory() {
    wcscpy(entryDirectory, currentEntryPath);
    for (size_t i = wcslen(entryDirectory); i > 1; --i) {
        if (entryDirectory[i - 1] == L'\\') {
            entryDirectory[i - 1] = L'\0';
            createDirectoryChain(entryDirectory);
            return;
        }
    }
}

// A short write leaves a truncated file behind a success: it is a failed
// write. When the call set no error of its own, the cause is a full disk.
// The file is closed before the report, so that a failed fill's removal
// (failed_fill.h) can take it.
static void writePiece(HANDLE file, const unsigned char* piece, DWORD count) {
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    BOOL wrote = WriteFile(file, piece, count, &written, nullptr);
    DWORD error = GetLastError();
    if (wrote && written == count) return;
    CloseHandle(file);
    if (!wrote) fatalSystemError(fileNotUnpacked, error);
    fatalSystemError(fileNotUnpacked, error != ERROR_SUCCESS ? error : ERROR_DISK_FULL);
}

// A stop came while the file is open: it is closed, so that the stop
// routine's removal can take it, and nothing more is written.
[[noreturn]] static void abandonEntry(HANDLE file) {
    CloseHandle(file);
    awaitEndOfStop();
}

// The file must be new: the directory is this run's own, and nothing found
// in it is written through. Parallel extraction creates every file this way
// before its workers write into them.
HANDLE createEntryFile() {
    prepareEntryDirectory();
    HANDLE file = CreateFileW(currentEntryPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fatalOpenForWriting(currentEntryPath);
    return file;
}

// One file open at a time, from its creation to its close. A failure ends
// the run and leaves the partial file where it is. The directories and the
// file are one creation that a stop waits for (stopRequested read before
// each piece, so the wait is one piece at most); after a stop nothing more
// is created or reported.
void extractEntry(const PayloadEntry& entry) {
    beginCreation();
    HANDLE file = createEntryFile();
    uint64_t remaining = entry.size;
    while (remaining > 0) {
        if (stopWasRequested()) abandonEntry(file);
        DWORD count = remaining < writeChunkCapacity ? static_cast<DWORD>(remaining) : writeChunkCapacity;
        writePiece(file, nextPayloadPiece(count), count);
        remaining -= count;
    }
    CloseHandle(file);
    endCreation();
}

// Only after the table's end check: a launcher run is done with the stream.
// Whatever input or decoded bytes remain beyond the last entry are ignored.
void releaseDecoder() {
    ZSTD_freeDCtx(payloadReader.decoder);
    payloadReader.decoder = nullptr;
    free(decodeWindowBuffer);
    decodeWindowBuffer = nullptr;
    payloadReader.decodeWindow = {nullptr, 0, 0};
}
