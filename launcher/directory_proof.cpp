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
#include "open_file_bound.h"
#include "resource_shortage.h"
#include "run_state.h"
#include "wide_path.h"

// Every difference between the directory and the table (the directory is
// not what this image carries) ends the start with attachedDataHeaderNotFound.

// Files proven in one batch: opened and measured here, one after the other
// (every open is a request to the one file server under Wine), then hashed
// at once and closed. The bound keeps the handles (and Wine's file
// descriptors) few, whatever the number of entries: no file stays open
// beyond its batch.
const size_t proofBatchCapacity = heldFileCapacity;
static HashedFile proofBatch[proofBatchCapacity];
static size_t proofBatchCount;

// The walk's path: the directory being listed, extended by one level on the
// way down and cut back on the way up. The listing entry is shared by all
// levels: a level reads it only between its own find calls.
static WidePath walkPath;
static WIN32_FIND_DATAW walkEntry;

// A difference ends the start; asked as a question (the cache may be
// damaged: targetDirectoryMatchesTable) it is an answer instead: the walk
// notes it in proofRefused and unwinds, each step returning at once, and the
// question closes what it opened.
static bool proofIsQuestion;
static bool proofRefused;
static void refuseDirectory() {
    if (!proofIsQuestion) fatalError(attachedDataHeaderNotFound);
    proofRefused = true;
}

static void refuseFile(HANDLE file) {
    refuseDirectory();
    CloseHandle(file);
}

// The file at currentEntryPath (the index-th entry's): a regular file, no
// reparse point (the last level is opened as it is, never followed), of the
// entry's size; joins the batch with its recorded digest. Opened for reading
// with reading shared only: a file that someone holds open for writing or
// deletion is refused. A refused file is closed again. An open that fails
// for want of the system's resources says nothing about the directory: it
// is reported as such, with the system's error, never as a difference.
static void openEntryFile(const PayloadEntry& entry, size_t index) {
    HANDLE file = CreateFileW(currentEntryPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (meansResourceShortage(error)) fatalPathSystemError(fileNotOpenedForReading, currentEntryPath, error);
        return refuseDirectory();
    }
    // The attributes and the size alone: under Wine the whole file
    // information costs ten times as much, a start of many files pays it.
    FILE_ATTRIBUTE_TAG_INFO attributes;
    LARGE_INTEGER length;
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &attributes, sizeof attributes) ||
        !GetFileSizeEx(file, &length)) {
        return refuseFile(file);
    }
    if (attributes.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return refuseFile(file);
    uint64_t size = static_cast<uint64_t>(length.QuadPart);
    if (size != entry.size) return refuseFile(file);
    const DigestRecord& digests = payloadReader.digests;
    proofBatch[proofBatchCount++] = {file, size, digests.present ? recordedEntryDigest(digests, index) : 0};
}

static void closeBatch() {
    for (size_t i = 0; i < proofBatchCount; ++i) CloseHandle(proofBatch[i].file);
    proofBatchCount = 0;
}

// The batch's contents, where the data records them; then its files are
// closed. A refused batch stays for its caller to close.
static void proveBatch() {
    if (payloadReader.digests.present && !contentsMatchDigests(proofBatch, proofBatchCount)) return refuseDirectory();
    closeBatch();
}

static bool isDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The levels of the walk that keep their listing open while it descends
// into one of their folders; a deeper level closes its listing first and
// opens it again behind the folder, skipping what it had read (the same
// order, the directory being unchanged), so that a tree of any depth holds
// at most this many listings at once.
const size_t heldListingLevels = 16;

// Opens the listing of walkPath's first length units at its first entry
// (into walkEntry) and skips the first skipped entries; null, with
// walkPath as it was, when it cannot be listed or holds fewer. A failure
// for want of the system's resources is reported as such.
static HANDLE openListingAt(size_t length, size_t skipped) {
    wcscpy(walkPath + length, L"\\*");
    HANDLE find = FindFirstFileExW(walkPath, FindExInfoBasic, &walkEntry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    walkPath[length] = L'\0';
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (meansResourceShortage(error)) fatalPathSystemError(fileNotOpenedForReading, walkPath, error);
        return nullptr;
    }
    for (size_t i = 0; i < skipped; ++i) {
        if (!FindNextFileW(find, &walkEntry)) {
            FindClose(find);
            return nullptr;
        }
    }
    return find;
}

// Counts the files below walkPath, whose first length units are the
// directory to list at depth, into files; refuses a reparse point, an empty
// directory (the table has no entry that makes one) and a count beyond
// limit. The depth is bounded by the path's capacity, each level by two
// units at least.
static void countFilesBelow(size_t length, size_t depth, uint64_t& files, uint64_t limit) {
    if (length + 3 > widePathCapacity) return refuseDirectory();
    HANDLE find = openListingAt(length, 0);
    if (find == nullptr) return refuseDirectory();
    bool empty = true;
    // Entries read before the current one, for a listing opened again.
    size_t read = 0;
    do {
        if (isDotOrDotDot(walkEntry.cFileName)) continue;
        empty = false;
        DWORD attributes = walkEntry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            refuseDirectory();
            break;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (++files > limit) {
                refuseDirectory();
                break;
            }
            continue;
        }
        size_t nameLength = wcslen(walkEntry.cFileName);
        if (length + 1 + nameLength + 1 > widePathCapacity) {
            refuseDirectory();
            break;
        }
        walkPath[length] = L'\\';
        wcscpy(walkPath + length + 1, walkEntry.cFileName);
        bool reopen = depth + 1 >= heldListingLevels;
        if (reopen) FindClose(find);
        countFilesBelow(length + 1 + nameLength, depth + 1, files, limit);
        walkPath[length] = L'\0';
        if (proofRefused) {
            if (!reopen) FindClose(find);
            return;
        }
        if (reopen && (find = openListingAt(length, read)) == nullptr) return refuseDirectory();
    } while ((++read, FindNextFileW(find, &walkEntry)));
    DWORD error = GetLastError();
    FindClose(find);
    if (proofRefused) return;
    if (error != ERROR_NO_MORE_FILES || empty) refuseDirectory();
}

// Every table entry has been found as a file of its own above. The walk
// then finds no file besides them exactly when it counts as many files as
// the table has entries; and with every directory holding something, and
// every leaf being a file, no directory besides theirs either. The table's
// names are distinct files as the system compares names: a launcher run
// creates each of them new. Asked as a question, a difference only sets
// proofRefused: the walk is then the body of targetDirectoryMatchesTable.
// The first entry's path is recorded anew in the directory proven, so that
// what is loaded is named by the very path whose file was proven.
void proveTargetDirectory() {
    firstEntryPath[0] = L'\0';
    DWORD attributes = GetFileAttributesW(targetDirectory);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        refuseDirectory();
        return;
    }
    uint64_t entries = 0;
    for (;; ++entries) {
        PayloadEntry entry = readNextEntry();
        composeEntryPath(entry);
        openEntryFile(entry, static_cast<size_t>(entries));
        bool last = (entry.flags & entryFlagLastEntry) != 0;
        if (!proofRefused && (last || proofBatchCount == proofBatchCapacity)) proveBatch();
        if (last || proofRefused) break;
    }
    ++entries;
    payloadReader.tableCursor = payloadReader.tableStart;
    if (proofRefused) return;
    copyWideBounded(walkPath, targetDirectory, widePathCapacity);
    uint64_t files = 0;
    countFilesBelow(wcslen(walkPath), 0, files, entries);
    if (files != entries) refuseDirectory();
}

bool targetDirectoryMatchesTable() {
    proofIsQuestion = true;
    proofRefused = false;
    // The walk appends the directory to its path, which holds the last
    // walk's directory after the first question.
    walkPath[0] = L'\0';
    proveTargetDirectory();
    proofIsQuestion = false;
    if (proofRefused) closeBatch();
    return !proofRefused;
}

void proveCacheDirectory() {
    if (!targetDirectoryMatchesTable()) fatalError(attachedDataHeaderNotFound);
}
