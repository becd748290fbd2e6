#include "parallel_extraction.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "environment.h"
#include "extraction.h"
#include "fatal.h"
#include "image_settings.h"
#include "run_state.h"
#include "stop.h"
#include "stream_frames.h"

// One frame of the stream and where its decoded bytes go: from offset
// firstOffset of the entry firstEntry (the entryIndex-th of the table) on,
// through the following entries, the frame's contentSize bytes in all. Its
// decoder holds the window its header declares.
struct MappedFrame {
    StreamFrame frame;
    PayloadEntry firstEntry;
    size_t entryIndex;
    uint64_t firstOffset;
};

// Where a worker writes next: an entry, the offset in it, and the file.
// ownFile is set when the worker opened the file itself (an entry beyond
// the handle table) and so has to close it; startedHere when the entry's
// first byte lies in the worker's frame.
struct FileCursor {
    PayloadEntry entry;
    size_t entryIndex;
    uint64_t offset;
    HANDLE file;
    bool ownFile;
    bool startedHere;
};

// A worker decodes into one piece while its writer thread writes the one
// before, so that the writes go on beside the decoding instead of after it:
// under Wine the decoding and writing of four frames of 37 MB each took 66
// instead of 82 ms (medians of 11 starts, interleaved, on a loaded machine).
const unsigned piecesInFlight = 2;

// What a worker needs of its own: nothing of it is shared with another
// worker. The output comes in the pieces that stream_frames.h decodes.
// Between the worker's decoding thread and its writer thread: pieces[i] and
// pieceBytes[i] are written by the decoding thread while it holds a count
// of emptied, and read by the writer while it holds a count of filled (the
// semaphores order the two); pieceBytes of 0 ends the frame. The cursor is
// the writer's alone from the frame's start to its end, and path is used
// only by it.
struct ExtractionWorker {
    ZSTD_DCtx* decoder;
    WidePath path;
    HANDLE filled;
    HANDLE emptied;
    FileCursor cursor;
    size_t pieceBytes[piecesInFlight];
    unsigned char pieces[piecesInFlight][parallelDecodePieceBytes];
};

// The first worker to fail names the failure; the main flow reports it.
enum : LONG { noFailure, decodeFailed, allocationFailed, openFailed, writeFailed };

// Entries whose files stay open from their creation to the end of the
// decoding; a file beyond them is opened by each worker that writes to it.
// The bound keeps the handles (and Wine's file descriptors) few.
const size_t entryFileCapacity = 2048;
// Worker threads need little stack: their buffers are process-wide.
const SIZE_T workerStackBytes = 256 * 1024;


// Written by the main flow before the first worker starts, read-only while
// they run.
static MappedFrame frameMap[frameMapCapacity];
static unsigned mappedFrames;
// The largest window a frame may declare, 2^windowLogLimit bytes; the
// workers' decoders hold to it as well.
static int windowLogLimit;
// The open files of the first entries. Filled by the main flow before the
// workers start. A worker that has written the whole of an entry (its first
// and last byte lie in the worker's frame, so no other worker writes it)
// closes that file and clears its slot, the only change while the workers
// run; the main flow closes the others once all workers have ended.
static HANDLE entryFiles[entryFileCapacity];
static ExtractionWorker workers[extractionWorkerCapacity];

// The next frame to decode: each worker takes one with an atomic increment,
// so every frame is decoded by exactly one worker.
static volatile LONG nextFrame;

// noFailure until a worker fails; the first to fail takes it with an atomic
// compare-exchange and alone writes failedPath and failedError, which the
// main flow reads once every worker has ended. The other workers only read
// it, between writes, and stop.
static volatile LONG workerFailure;
static WidePath failedPath;
static DWORD failedError;

// Walks the frame headers of the stream, decoding nothing, to the stream's
// end. Records every frame that holds bytes (a skippable frame or an empty
// one decodes to nothing). Returns how many were found, frameMapCapacity + 1
// when there are more than the map holds. Input that is no whole frame is
// the decode failure, before anything exists on disk: the stream must end
// exactly with its last frame.
static unsigned walkFrameHeaders() {
    const unsigned char* cursor = payloadReader.tableEnd;
    size_t left = static_cast<size_t>(payloadReader.header.streamSize);
    unsigned found = 0;
    while (left > 0) {
        StreamFrame frame;
        if (readStreamFrame(cursor, left, frame) != frameFaultNone) fatalError(attachedDataNotDecodable);
        if (frame.holdsBytes) {
            if (found == frameMapCapacity) return frameMapCapacity + 1;
            frameMap[found] = {frame, {}, 0, 0};
            ++found;
        }
        cursor += frame.inputSize;
        left -= frame.inputSize;
    }
    return found;
}

// The table has been checked whole (names, second strings, its end) before:
// this walk only places each frame's first byte in the entry that holds it.
// The frames must end exactly where the entries' bytes end: a frame that
// reaches beyond the last entry, or lies wholly behind it, is the decode
// failure, as in the sequential walk. Reads and writes no file.
static void mapFramesToEntries() {
    uint64_t entryStart = 0, frameStart = 0;
    unsigned frame = 0;
    for (size_t index = 0;; ++index) {
        PayloadEntry entry = readNextEntry();
        if (entry.size > UINT64_MAX - entryStart) fatalError(attachedDataNotDecodable);
        uint64_t entryEnd = entryStart + entry.size;
        while (frame < mappedFrames && frameStart < entryEnd) {
            MappedFrame& mapped = frameMap[frame];
            mapped.firstEntry = entry;
            mapped.entryIndex = index;
            mapped.firstOffset = frameStart - entryStart;
            if (mapped.frame.contentSize > UINT64_MAX - frameStart) fatalError(attachedDataNotDecodable);
            frameStart += mapped.frame.contentSize;
            ++frame;
        }
        entryStart = entryEnd;
        if (entry.flags & entryFlagLastEntry) break;
    }
    payloadReader.tableCursor = payloadReader.tableStart;
    if (frameStart != entryStart || frame != mappedFrames) fatalError(attachedDataNotDecodable);
}

// Each frame's window is allocated whole by its decoder as soon as its
// header is read: the rules hold every frame to its share of the largest
// window, its blocks to that window, and to a declared content size, by
// which the frames are mapped. The packer's frames keep to all three; a
// frame that does not is the decode failure, before anything exists on
// disk.
static void checkMappedFrames() {
    windowLogLimit = parallelWindowLogLimit(imageExtractionWorkers(), mappedFrames);
    for (unsigned i = 0; i < mappedFrames; ++i) {
        if (checkParallelFrame(frameMap[i].frame, windowLogLimit) != frameFaultNone) {
            fatalError(attachedDataNotDecodable);
        }
    }
}

static void closeEntryFiles() {
    for (size_t i = 0; i < entryFileCapacity; ++i) {
        if (entryFiles[i] != nullptr) CloseHandle(entryFiles[i]);
        entryFiles[i] = nullptr;
    }
}

// Main flow after a stop, with every worker ended: no further file is
// written and nothing is reported. The files are closed so that the stop
// routine can remove them, then the run ends as a stopped sequential one
// does.
[[noreturn]] static void stopWriting() {
    closeEntryFiles();
    awaitEndOfStop();
}

// Every directory and every file, in table order, before any byte is
// decoded; a file that cannot be created is reported here.
static void createEntryFiles() {
    payloadReader.tableCursor = payloadReader.tableStart;
    for (size_t index = 0;; ++index) {
        if (stopWasRequested()) stopWriting();
        PayloadEntry entry = readNextEntry();
        composeEntryPath(entry);
        HANDLE file = createEntryFile();
        if (index < entryFileCapacity && entry.size > 0) entryFiles[index] = file;
        else CloseHandle(file);
        if (entry.flags & entryFlagLastEntry) break;
    }
}

// True once a stop is marked or a worker has failed: the workers check it
// between writes.
static bool extractionHalted() {
    return stopWasRequested() || workerFailure != noFailure;
}

// Takes the failure for this worker unless another one was first. Returns
// false, for the caller to return at once.
static bool noteFailure(LONG failure, const wchar_t* path, DWORD error) {
    if (InterlockedCompareExchange(&workerFailure, failure, noFailure) == noFailure) {
        if (path != nullptr) copyWideBounded(failedPath, path, widePathCapacity);
        failedError = error;
    }
    return false;
}

// The entry's full path in the worker's own buffer; its length was checked
// when the table was mapped.
static void composeWorkerPath(ExtractionWorker& worker, const PayloadEntry& entry) {
    size_t length = wcslen(targetDirectory);
    wcscpy(worker.path, targetDirectory);
    worker.path[length++] = L'\\';
    for (size_t i = 0; i < entry.nameUnits; ++i) worker.path[length + i] = readNameUnit(entry, i);
    worker.path[length + entry.nameUnits] = L'\0';
}

// Done with the cursor's entry: a file opened here is closed, and so is a
// file of the handle table that this worker has written whole. Closing here
// spreads the cost of the closes over the workers.
static void releaseCursorFile(FileCursor& cursor) {
    bool wroteAll = cursor.startedHere && cursor.offset == cursor.entry.size;
    if (cursor.ownFile) {
        CloseHandle(cursor.file);
    } else if (cursor.file != nullptr && wroteAll) {
        CloseHandle(cursor.file);
        entryFiles[cursor.entryIndex] = nullptr;
    }
    cursor.file = nullptr;
    cursor.ownFile = false;
}

// The file of the cursor's entry: the one the main flow keeps open, or one
// opened here for an entry beyond the handle table. The file exists: the
// main flow created it.
static bool openCursorFile(ExtractionWorker& worker, FileCursor& cursor) {
    if (cursor.entryIndex < entryFileCapacity) {
        cursor.file = entryFiles[cursor.entryIndex];
        return true;
    }
    composeWorkerPath(worker, cursor.entry);
    cursor.file = CreateFileW(worker.path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (cursor.file == INVALID_HANDLE_VALUE) {
        cursor.file = nullptr;
        return noteFailure(openFailed, worker.path, 0);
    }
    cursor.ownFile = true;
    return true;
}

// Writes count bytes at the cursor's offset, the file's own position left
// aside, so that two workers can write two parts of one file. A short write
// is a failed one, as in the sequential path.
static bool writeAt(FileCursor& cursor, const unsigned char* bytes, DWORD count) {
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(cursor.offset);
    position.OffsetHigh = static_cast<DWORD>(cursor.offset >> 32);
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    BOOL wrote = WriteFile(cursor.file, bytes, count, &written, &position);
    DWORD error = GetLastError();
    if (!wrote) return noteFailure(writeFailed, nullptr, error);
    if (written != count) return noteFailure(writeFailed, nullptr, error != ERROR_SUCCESS ? error : ERROR_DISK_FULL);
    return true;
}

// Hands count decoded bytes to the files, moving from entry to entry.
static bool writeDecoded(ExtractionWorker& worker, FileCursor& cursor, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        if (extractionHalted()) return false;
        while (cursor.offset == cursor.entry.size) {
            releaseCursorFile(cursor);
            // The table has been checked whole, and a worker moves on only
            // while its frame has bytes left, which lie in a later entry.
            cursor.entry = entryBehind(cursor.entry);
            ++cursor.entryIndex;
            cursor.offset = 0;
            cursor.startedHere = true;
        }
        if (cursor.file == nullptr && !openCursorFile(worker, cursor)) return false;
        uint64_t left = cursor.entry.size - cursor.offset;
        DWORD piece = left < count ? static_cast<DWORD>(left) : static_cast<DWORD>(count);
        if (!writeAt(cursor, bytes, piece)) return false;
        cursor.offset += piece;
        bytes += piece;
        count -= piece;
    }
    return true;
}

// A wait of one side of a worker's hand-over for the other: false once the
// extraction has halted (a stop, or a failure of any worker or writer), so
// that neither side waits for one that has given up.
const DWORD handOverPollMilliseconds = 50;
static bool awaitHandOver(HANDLE semaphore) {
    while (WaitForSingleObject(semaphore, handOverPollMilliseconds) == WAIT_TIMEOUT) {
        if (extractionHalted()) return false;
    }
    return true;
}

// The writer of one frame's pieces, in the order they were decoded, until
// the piece of 0 bytes that ends the frame or a halt; then done with the
// cursor's file.
static DWORD WINAPI runPieceWriter(LPVOID parameter) {
    ExtractionWorker& worker = *static_cast<ExtractionWorker*>(parameter);
    for (unsigned piece = 0; awaitHandOver(worker.filled); ++piece) {
        unsigned slot = piece % piecesInFlight;
        if (worker.pieceBytes[slot] == 0) break;
        if (!writeDecoded(worker, worker.cursor, worker.pieces[slot], worker.pieceBytes[slot])) break;
        ReleaseSemaphore(worker.emptied, 1, nullptr);
    }
    releaseCursorFile(worker.cursor);
    return 0;
}

// After a writer has been handed the frame's end, or the extraction has
// halted: waits until it has ended. Once halted, a writer ends within one
// piece; one that has not within workerStopMilliseconds is stuck in the
// system and is left, as the main flow leaves a stuck worker, its
// semaphores open. Returns whether it has ended.
const DWORD workerStopMilliseconds = 10000;
static bool awaitPieceWriter(HANDLE writer) {
    while (WaitForSingleObject(writer, handOverPollMilliseconds) == WAIT_TIMEOUT) {
        if (!extractionHalted()) continue;
        return WaitForSingleObject(writer, workerStopMilliseconds) == WAIT_OBJECT_0;
    }
    return true;
}

// The two semaphores of one frame's hand-over: filled empty, emptied with
// both buffers free. False, with neither left open, when the system has none.
static bool openHandOver(ExtractionWorker& worker) {
    worker.filled = CreateSemaphoreW(nullptr, 0, piecesInFlight, nullptr);
    worker.emptied = CreateSemaphoreW(nullptr, piecesInFlight, piecesInFlight, nullptr);
    if (worker.filled != nullptr && worker.emptied != nullptr) return true;
    if (worker.filled != nullptr) CloseHandle(worker.filled);
    if (worker.emptied != nullptr) CloseHandle(worker.emptied);
    return false;
}

// Decodes one frame to its end by the rules' steps (stream_frames.h) and
// hands its pieces to a writer thread as they come.
static bool decodeFrame(ExtractionWorker& worker, const MappedFrame& mapped) {
    ZSTD_DCtx_reset(worker.decoder, ZSTD_reset_session_only);
    ZSTD_inBuffer input = {mapped.frame.input, mapped.frame.inputSize, 0};
    worker.cursor = {mapped.firstEntry, mapped.entryIndex, mapped.firstOffset, nullptr, false,
                     mapped.firstOffset == 0};
    if (!openHandOver(worker)) return noteFailure(allocationFailed, nullptr, 0);
    HANDLE writer = CreateThread(nullptr, workerStackBytes, runPieceWriter, &worker,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (writer == nullptr) {
        CloseHandle(worker.filled);
        CloseHandle(worker.emptied);
        return noteFailure(allocationFailed, nullptr, 0);
    }
    uint64_t produced = 0;
    bool decoded = true, finished = false;
    unsigned piece = 0;
    while (decoded && !finished) {
        if (!awaitHandOver(worker.emptied)) {
            decoded = false;
            break;
        }
        unsigned slot = piece % piecesInFlight;
        ZSTD_outBuffer output = {worker.pieces[slot], parallelDecodePieceBytes, 0};
        if (decodeFrameStep(worker.decoder, input, output, mapped.frame, produced, finished) != frameFaultNone) {
            decoded = noteFailure(decodeFailed, nullptr, 0);
        } else if (output.pos > 0) {
            worker.pieceBytes[slot] = output.pos;
            ++piece;
            ReleaseSemaphore(worker.filled, 1, nullptr);
            continue;
        }
        // A step that produced nothing, or failed, keeps its buffer.
        ReleaseSemaphore(worker.emptied, 1, nullptr);
    }
    // The frame's end, once a buffer is free: the writer has then written
    // every piece before it.
    if (decoded && awaitHandOver(worker.emptied)) {
        worker.pieceBytes[piece % piecesInFlight] = 0;
        ReleaseSemaphore(worker.filled, 1, nullptr);
    }
    if (awaitPieceWriter(writer)) {
        CloseHandle(worker.filled);
        CloseHandle(worker.emptied);
    }
    CloseHandle(writer);
    return decoded && !extractionHalted();
}

// One worker: frames in turn until none is left, a stop is marked or a
// worker has failed. Its thread ends once it has stopped writing.
static DWORD WINAPI runExtractionWorker(LPVOID parameter) {
    ExtractionWorker& worker = workers[reinterpret_cast<size_t>(parameter)];
    worker.decoder = ZSTD_createDCtx();
    if (worker.decoder == nullptr) noteFailure(allocationFailed, nullptr, 0);
    // Every frame's window was checked against the limit; the decoder holds
    // to it too, so that no frame header can make it allocate more.
    if (worker.decoder != nullptr &&
        ZSTD_isError(ZSTD_DCtx_setParameter(worker.decoder, ZSTD_d_windowLogMax, windowLogLimit))) {
        ZSTD_freeDCtx(worker.decoder);
        worker.decoder = nullptr;
        noteFailure(decodeFailed, nullptr, 0);
    }
    while (worker.decoder != nullptr && !extractionHalted()) {
        LONG index = InterlockedIncrement(&nextFrame) - 1;
        if (index >= static_cast<LONG>(mappedFrames)) break;
        if (!decodeFrame(worker, frameMap[index])) break;
    }
    ZSTD_freeDCtx(worker.decoder);
    worker.decoder = nullptr;
    return 0;
}

// At most the cores and the most decoders at once.
static unsigned workerCount() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    unsigned count = parallelDecoderCount(imageExtractionWorkers(), mappedFrames);
    if (count > system.dwNumberOfProcessors) count = system.dwNumberOfProcessors;
    return count > 0 ? count : 1;
}

// After a stop a worker ends within one piece; one that has not within
// workerStopMilliseconds is stuck in the system, and the run ends without
// waiting for it.
const DWORD workerPollMilliseconds = 50;

// Waits for every worker to end; once a stop is marked, for at most
// workerStopMilliseconds more, after which the run ends (awaitEndOfStop)
// with the files still open: the stop routine removes what it can.
static void awaitWorkers(HANDLE* threads, unsigned count) {
    while (WaitForMultipleObjects(count, threads, TRUE, workerPollMilliseconds) == WAIT_TIMEOUT) {
        if (!stopWasRequested()) continue;
        if (WaitForMultipleObjects(count, threads, TRUE, workerStopMilliseconds) == WAIT_TIMEOUT) awaitEndOfStop();
        return;
    }
}

// Starts the workers and waits for them all. Workers that cannot be started
// are done without; with none at all, the main flow decodes the frames
// itself.
static void decodeOnWorkers() {
    HANDLE threads[extractionWorkerCapacity];
    unsigned wanted = workerCount(), started = 0;
    nextFrame = 0;
    for (; started < wanted; ++started) {
        threads[started] = CreateThread(nullptr, workerStackBytes, runExtractionWorker,
                                        reinterpret_cast<LPVOID>(static_cast<size_t>(started)),
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (threads[started] == nullptr) break;
    }
    if (started == 0) {
        runExtractionWorker(nullptr);
        return;
    }
    awaitWorkers(threads, started);
    for (unsigned i = 0; i < started; ++i) CloseHandle(threads[i]);
}

// The failure of the first worker that failed, reported as the sequential
// path reports it. Every worker has ended: the files are closed first, so
// that a failed fill's removal (failed_fill.h) can take them.
static void reportWorkerFailure() {
    if (workerFailure != noFailure) closeEntryFiles();
    switch (workerFailure) {
        case decodeFailed: fatalError(attachedDataNotDecodable);
        case allocationFailed: fatalError(memoryNotAllocated);
        case openFailed: fatalOpenForWriting(failedPath);
        case writeFailed: fatalSystemError(fileNotUnpacked, failedError);
        default: break;
    }
}

bool mapParallelExtraction() {
    if (imageExtractionWorkers() == 0) return false;
    mappedFrames = walkFrameHeaders();
    if (!decodesInParallel(imageExtractionWorkers(), mappedFrames)) return false;
    checkMappedFrames();
    mapFramesToEntries();
    return true;
}

void extractInParallel() {
    // One creation for the stop routine, from the first file to the last
    // close: it waits (bounded) until the workers have stopped writing and
    // every file is closed, so that the directory goes behind the last write.
    beginCreation();
    createEntryFiles();
    decodeOnWorkers();
    if (stopWasRequested()) stopWriting();
    reportWorkerFailure();
    closeEntryFiles();
    endCreation();
}
