#include "extraction_cache.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "cache_listing.h"
#include "cache_marks.h"
#include "directories.h"
#include "directory_proof.h"
#include "extraction.h"
#include "failed_fill.h"
#include "fatal.h"
#include "image_settings.h"
#include "old_caches.h"
#include "run_sequence.h"
#include "run_state.h"
#include "session_object_name.h"
#include "stop.h"
#include "target_spec.h"


// How long a start waits for another one that fills the same cache. A fill
// is one extraction; past this the other start is taken to hang, and this one
// goes on by itself (its publication then finds the cache taken, and it runs
// from its own directory).
const DWORD cacheFillWaitMilliseconds = 120000;

// The cache directory; targetDirectory moves to the per-run sibling while
// this start extracts. Main flow only.
static WidePath cacheDirectory;
// The per-run sibling (cacheDirectory, '~', the filling start's process id,
// '-' and its creation time in 16 hex digits: a name that no other process
// can come to, not even one that gets the same id once a wineserver or the
// system has started afresh), the name a damaged cache is renamed to (the
// same with a 'd' behind) and the fill's mark beside them (cache_marks.h).
static WidePath siblingDirectory;
static WidePath damagedDirectory;
static WidePath fillMarkPath;
// This start's creation time, read once at a miss: the sibling's name and
// the fill's mark both carry it.
static uint64_t ownStart;

void learnContentId() {
    useLinkedAttachedData();
    validatePayloadHeader();
    locateDigestRecord();
    if (!payloadReader.digests.present) fatalError(attachedDataHeaderNotFound);
    formatContentId(payloadReader.digests.dataDigest, contentIdText);
}

// Named events of the session for the cache directory, held until the
// process ends: "cache-check" from before this start's first proof, so
// that no start of another version removes the directory under that proof,
// and "cache-run" once the start runs from it. Under Wine a directory whose
// files are open can still be renamed, so the running mark, not a failed
// rename, is how a start knows that another one uses a cache.
static HANDLE checkMarker;
static HANDLE runMarker;

static void composeUseName(wchar_t* name, const wchar_t* kind, const wchar_t* directory) {
    _snwprintf(name, sessionObjectNameCapacity, L"Local\\tarqen-%ls-%016llx", kind, sessionObjectHash(directory));
    name[sessionObjectNameCapacity - 1] = L'\0';
}

static HANDLE markCache(const wchar_t* kind) {
    wchar_t name[sessionObjectNameCapacity];
    composeUseName(name, kind, cacheDirectory);
    return CreateEventW(nullptr, TRUE, FALSE, name);
}

// A start that runs from a directory of its own uses no cache.
static void dropCacheMarks() {
    if (checkMarker != nullptr) CloseHandle(checkMarker);
    checkMarker = nullptr;
}

static bool isMarked(const wchar_t* kind, const wchar_t* directory) {
    wchar_t name[sessionObjectNameCapacity];
    composeUseName(name, kind, directory);
    HANDLE mark = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (mark == nullptr) return false;
    CloseHandle(mark);
    return true;
}

// Another start runs its application from directory.
static bool someoneRunsFrom(const wchar_t* directory) {
    return isMarked(L"cache-run", directory);
}

bool cacheIsInUse(const wchar_t* directory) {
    return isMarked(L"cache-check", directory) || isMarked(L"cache-run", directory);
}

// One filling start at a time: the others wait for it, up to the bound. A
// mutex left by a start that died is taken over (WAIT_ABANDONED). Null when
// none could be had: this start then goes on by itself.
static HANDLE takeFillLock() {
    wchar_t name[sessionObjectNameCapacity];
    composeUseName(name, L"cache-fill", cacheDirectory);
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr) return nullptr;
    DWORD waited = WaitForSingleObject(lock, cacheFillWaitMilliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return lock;
    CloseHandle(lock);
    return nullptr;
}

static void releaseFillLock(HANDLE lock) {
    if (lock == nullptr) return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}

// The cache directory proven as the start's directory, which it then runs
// from. With a record of an earlier proof the listings decide and no file
// is opened; without one (the first start after a fill, a record damaged or
// deleted by the user) the contents are proven and the record written from
// the listing taken before the proof (cache_listing.h).
static bool cacheHolds() {
    wcscpy(targetDirectory, cacheDirectory);
    payloadReader.tableCursor = payloadReader.tableStart;
    if (loadCacheRecord()) {
        if (!cacheMatchesRecord()) return false;
    } else {
        listCacheForRecord();
        if (!targetDirectoryMatchesTable()) return false;
        writeCacheRecord();
    }
    runMarker = markCache(L"cache-run");
    return true;
}

// The names of the launcher run whose process id is owner and whose
// creation time is ownerStart.
static void composeSiblingNames(unsigned long owner, uint64_t ownerStart) {
    size_t length = wcslen(cacheDirectory);
    if (length + 40 >= widePathCapacity) stopOnExceededBound();
    _snwprintf(siblingDirectory, widePathCapacity, L"%ls~%lu-%016llx", cacheDirectory, owner,
               static_cast<unsigned long long>(ownerStart));
    _snwprintf(damagedDirectory, widePathCapacity, L"%lsd", siblingDirectory);
    _snwprintf(fillMarkPath, widePathCapacity, L"%ls%ls", siblingDirectory, fillMarkSuffix);
}

void proveHostRunDirectory() {
    wcscpy(cacheDirectory, targetDirectory);
    unsigned long parent = wcstoul(parentMarker, nullptr, 10);
    uint64_t parentStart = 0;
    // The role decision found the parent alive; a parent whose time cannot
    // be read has no sibling this run could name.
    if (processStartTime(parent, parentStart)) {
        composeSiblingNames(parent, parentStart);
        DWORD attributes = GetFileAttributesW(siblingDirectory);
        if (attributes != INVALID_FILE_ATTRIBUTES) wcscpy(targetDirectory, siblingDirectory);
    }
    proveCacheDirectory();
}

void markFill() {
    // Only a sibling that this start created is one its failure removes.
    noteFillUnderWay(fillMarkPath);
    DirectoryMark mark;
    composeDirectoryMark(mark, fillMarkMagic, GetCurrentProcessId(), ownStart);
    HANDLE file = CreateFileW(fillMarkPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    bool whole = WriteFile(file, &mark, sizeof mark, &written, nullptr) && written == sizeof mark;
    CloseHandle(file);
    if (!whole) DeleteFileW(fillMarkPath);
}

// Between runFromCache's miss and publishExtraction (main flow only): the
// fill lock, if one could be had, and what stood at the cache's name.
static HANDLE fillLock;
static DWORD damagedAttributes = INVALID_FILE_ATTRIBUTES;
static bool damagedCacheInUse;

// Takes a damaged cache out of the way: a directory is renamed, to be
// removed once published; a link in the cache's place is removed itself
// (never followed: under Wine a rename of a link moves what it points to).
static bool setAsideDamagedCache(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(cacheDirectory) != 0
                                                       : DeleteFileW(cacheDirectory) != 0;
    }
    return MoveFileExW(cacheDirectory, damagedDirectory, 0) != 0;
}

// Sets a damaged cache aside and renames the sibling to the cache's name, as
// one creation that a stop waits for; true when the sibling is the cache
// now. Then the start's directory is the cache, which nothing removes.
// False: the start keeps running from its sibling.
static bool publishSibling() {
    beginCreation();
    removeCacheRecord(cacheDirectory);
    bool damaged = damagedAttributes != INVALID_FILE_ATTRIBUTES;
    bool published = (!damaged || setAsideDamagedCache(damagedAttributes)) &&
                     MoveFileExW(siblingDirectory, cacheDirectory, 0);
    if (published) {
        InterlockedExchange(&cleanupAllowed, 0);
        wcscpy(targetDirectory, cacheDirectory);
    }
    endCreation();
    return published;
}

// The first entry's path (what an EXE image starts) in the directory that
// the start runs from.
static void recordFirstEntryPath() {
    payloadReader.tableCursor = payloadReader.tableStart;
    firstEntryPath[0] = L'\0';
    composeEntryPath(readNextEntry());
    payloadReader.tableCursor = payloadReader.tableStart;
}

// After the start's directory is settled: what an EXE image starts there,
// and the removal of the versions beside a cache that this start runs from.
static void settleOnDirectory() {
    recordFirstEntryPath();
    if (runMarker != nullptr) removeOldCaches(cacheDirectory, true, cacheIsInUse);
}

bool startRunsFromCache() {
    return runMarker != nullptr;
}

bool runFromCache() {
    wcscpy(cacheDirectory, targetDirectory);
    checkMarker = markCache(L"cache-check");
    if (cacheHolds()) {
        settleOnDirectory();
        return true;
    }
    fillLock = takeFillLock();
    // Another start may have published while this one waited.
    if (cacheHolds()) {
        releaseFillLock(fillLock);
        settleOnDirectory();
        return true;
    }
    damagedAttributes = GetFileAttributesW(cacheDirectory);
    damagedCacheInUse = damagedAttributes != INVALID_FILE_ATTRIBUTES && someoneRunsFrom(cacheDirectory);
    processStartTime(GetCurrentProcessId(), ownStart);
    composeSiblingNames(GetCurrentProcessId(), ownStart);
    // What failed or killed fills left goes first: their space may be what
    // this fill needs.
    removeOldCaches(cacheDirectory, false, cacheIsInUse);
    // The sibling becomes the start's own directory, which a stop, or a
    // failure of the fill, removes.
    beginCreation();
    wcscpy(targetDirectory, siblingDirectory);
    InterlockedExchange(&cleanupAllowed, 1);
    endCreation();
    return false;
}

void publishExtraction() {
    bool damaged = damagedAttributes != INVALID_FILE_ATTRIBUTES;
    if (!damagedCacheInUse && publishSibling()) {
        // Nothing can have come between publication and proof but someone
        // else's hand in the directory: the image cannot run as packed.
        if (!cacheHolds()) fatalError(attachedDataHeaderNotFound);
        // A damaged cache that something still holds stays as it is, and
        // so does the fill's mark, by which a later start removes it.
        bool setAside = damaged && !(damagedAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!setAside || removeDirectoryTree(damagedDirectory)) DeleteFileW(fillMarkPath);
    } else {
        dropCacheMarks();
    }
    releaseFillLock(fillLock);
    settleOnDirectory();
}
