#include "directory_proof.h"

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "content_hashing.h"
#include "environment.h"
#include "extraction.h"
#include "fatal.h"
#include "run_state.h"
#include "wide_path.h"

// Every difference between the directory and the table: the directory is
// not what this image carries.
static const char proofFailure[] = "Error, couldn't find attached data header.";

// Files proven in one batch: opened and measured here, one after the other
// (every open is a request to the one file server under Wine), then hashed
// at once. The bound keeps the handles (and Wine's file descriptors) few.
const size_t proofBatchCapacity = 2048;
static HashedFile proofBatch[proofBatchCapacity];
static size_t proofBatchCount;

// The files held open from their proof on: in a host run the first batch's,
// to the load (files of later batches are closed once proven); for a cache,
// every file, until the process ends (holdEveryProvenFile).
static HANDLE firstBatchFiles[proofBatchCapacity];
static HANDLE* provenFiles = firstBatchFiles;
static size_t provenFileCapacity = proofBatchCapacity;
static size_t provenFileCount;

// The walk's path: the directory being listed, extended by one level on the
// way down and cut back on the way up. The listing entry is shared by all
// levels: a level reads it only between its own find calls.
static WidePath walkPath;
static WIN32_FIND_DATAW walkEntry;

// The file at currentEntryPath (the index-th entry's): a regular file, no
// reparse point (the last level is opened as it is, never followed), of the
// entry's size; joins the batch with its recorded digest. Opened for reading
// with reading shared only: a file that someone holds open for writing or
// deletion is refused. False, with the file closed, for any difference.
static bool openEntryFile(const PayloadEntry& entry, size_t index) {
    HANDLE file = CreateFileW(currentEntryPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The attributes and the size alone: under Wine the whole file
    // information costs ten times as much, a start of many files pays it.
    FILE_ATTRIBUTE_TAG_INFO attributes;
    LARGE_INTEGER length;
    bool measured = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &attributes, sizeof attributes) &&
                    GetFileSizeEx(file, &length);
    if (!measured || (attributes.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        static_cast<uint64_t>(length.QuadPart) != entry.size) {
        CloseHandle(file);
        return false;
    }
    const DigestRecord& digests = payloadReader.digests;
    proofBatch[proofBatchCount++] = {file, entry.size, digests.present ? recordedEntryDigest(digests, index) : 0};
    return true;
}

static void closeBatch() {
    for (size_t i = 0; i < proofBatchCount; ++i) CloseHandle(proofBatch[i].file);
    proofBatchCount = 0;
}

// The batch's contents, where the data records them; then the files are
// kept open while there is room for them (every file after
// holdEveryProvenFile), closed otherwise. False, with the batch closed, for
// a content that differs.
static bool proveBatch() {
    if (payloadReader.digests.present && !contentsMatchDigests(proofBatch, proofBatchCount)) {
        closeBatch();
        return false;
    }
    for (size_t i = 0; i < proofBatchCount; ++i) {
        if (provenFileCount < provenFileCapacity) provenFiles[provenFileCount++] = proofBatch[i].file;
        else CloseHandle(proofBatch[i].file);
    }
    proofBatchCount = 0;
    return true;
}

static bool isDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Counts the files below walkPath, whose first length units are the
// directory to list, into files; false for a reparse point, an empty
// directory (the table has no entry that makes one) and a count beyond
// limit. The depth is bounded by the path's capacity, each level by two
// units at least.
static bool countFilesBelow(size_t length, uint64_t& files, uint64_t limit) {
    if (length + 3 > widePathCapacity) return false;
    wcscpy(walkPath + length, L"\\*");
    HANDLE find = FindFirstFileExW(walkPath, FindExInfoBasic, &walkEntry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    walkPath[length] = L'\0';
    if (find == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    bool matches = true;
    do {
        if (isDotOrDotDot(walkEntry.cFileName)) continue;
        empty = false;
        DWORD attributes = walkEntry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) matches = false;
        else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) matches = ++files <= limit;
        else {
            size_t nameLength = wcslen(walkEntry.cFileName);
            if (length + 1 + nameLength + 1 > widePathCapacity) {
                matches = false;
                break;
            }
            walkPath[length] = L'\\';
            wcscpy(walkPath + length + 1, walkEntry.cFileName);
            matches = countFilesBelow(length + 1 + nameLength, files, limit);
            walkPath[length] = L'\0';
        }
    } while (matches && FindNextFileW(find, &walkEntry));
    DWORD error = GetLastError();
    FindClose(find);
    return matches && error == ERROR_NO_MORE_FILES && !empty;
}

// Every table entry has been found as a file of its own above. The walk
// then finds no file besides them exactly when it counts as many files as
// the table has entries; and with every directory holding something, and
// every leaf being a file, no directory besides theirs either. The table's
// names are distinct files as the system compares names: a launcher run
// creates each of them new. On a difference the files opened so far are
// closed again.
bool targetDirectoryMatchesTable() {
    DWORD attributes = GetFileAttributesW(targetDirectory);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    uint64_t entries = 0;
    bool matches = true;
    for (;; ++entries) {
        PayloadEntry entry = readNextEntry();
        composeEntryPath(entry);
        matches = openEntryFile(entry, static_cast<size_t>(entries));
        bool last = (entry.flags & entryFlagLastEntry) != 0;
        if (matches && (last || proofBatchCount == proofBatchCapacity)) matches = proveBatch();
        if (last || !matches) break;
    }
    ++entries;
    payloadReader.tableCursor = payloadReader.tableStart;
    if (matches) {
        walkPath[0] = L'\0';
        copyWideBounded(walkPath, targetDirectory, widePathCapacity);
        uint64_t files = 0;
        matches = countFilesBelow(wcslen(walkPath), files, entries) && files == entries;
    }
    if (!matches) {
        closeBatch();
        releaseProvenFiles();
    }
    return matches;
}

void proveTargetDirectory() {
    if (!targetDirectoryMatchesTable()) fatalError(proofFailure);
}

void holdEveryProvenFile() {
    size_t entries = static_cast<size_t>(payloadReader.digests.entryCount);
    HANDLE* files = static_cast<HANDLE*>(malloc(entries * sizeof(HANDLE)));
    if (files == nullptr) fatalError("Error, couldn't allocate memory.");
    provenFiles = files;
    provenFileCapacity = entries;
}

void releaseProvenFiles() {
    for (size_t i = 0; i < provenFileCount; ++i) CloseHandle(provenFiles[i]);
    provenFileCount = 0;
}
