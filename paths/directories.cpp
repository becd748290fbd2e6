#include "directories.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "environment.h"
#include "target_spec.h"
#include "wide_path.h"

// Directories that exist or count as existing: the home folder first, then
// every one that ensureDirectory created or found, in that order. Heap
// copies, appended only, kept until the process ends. Main flow only.
const int knownDirectoriesCapacity = 1024;
static wchar_t* knownDirectories[knownDirectoriesCapacity];
static int knownDirectoryCount;

const wchar_t homeFolderSpec[] = L"{HOME}";

// Copies path into dest (a WidePath); aborts when it has more than 4095 units.
static void copyWidePath(wchar_t* dest, const wchar_t* path) {
    if (wcslen(path) >= widePathCapacity) stopOnExceededBound();
    wcscpy(dest, path);
}

// Appends a heap copy of directory to knownDirectories; aborts when the copy
// cannot be made. The caller has checked that there is room.
static void rememberDirectory(const wchar_t* directory) {
    size_t bytes = (wcslen(directory) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (copy == nullptr) stopOnExceededBound();
    memcpy(copy, directory, bytes);
    knownDirectories[knownDirectoryCount++] = copy;
}

// The home folder is the first entry, so that a chain climbing from below it
// stops there and never asks the system to create the profile folder itself.
bool rememberHomeFolder() {
    if (knownDirectoryCount > 0) return true;
    static WidePath homeFolder;
    homeFolder[0] = L'\0';
    if (!expandTargetSpec(homeFolder, homeFolderSpec, widePathCapacity)) return false;
    rememberDirectory(homeFolder);
    return true;
}

static bool isKnownDirectory(const wchar_t* directory) {
    for (int i = 0; i < knownDirectoryCount; ++i) {
        if (wcscmp(knownDirectories[i], directory) == 0) return true;
    }
    return false;
}

// A bare drive such as C: is never created and never remembered.
static bool isBareDrive(const wchar_t* directory) {
    return directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0';
}

bool ensureDirectory(const wchar_t* directory) {
    if (!rememberHomeFolder()) return false;
    if (isKnownDirectory(directory)) return true;
    if (isBareDrive(directory)) return true;
    if (!CreateDirectoryW(directory, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    // Created, or something of that name exists already (a file counts too:
    // creating a file below it then fails and reports).
    if (knownDirectoryCount < knownDirectoriesCapacity) rememberDirectory(directory);
    return true;
}

// Index of the last backslash of path at index 1 or later; 0 when none (a
// backslash in the first unit never counts).
static size_t lastBackslashAfterFirstUnit(const wchar_t* path) {
    for (size_t i = wcslen(path); i > 1; --i) {
        if (path[i - 1] == L'\\') return i - 1;
    }
    return 0;
}

// The chain climbs and descends in one buffer: climbing cuts the path at a
// backslash by writing a NUL there, descending puts the backslash back. So a
// path of 2000 levels needs no stack beyond this one WidePath. The calls to
// ensureDirectory are those of the plain recursion: the directory, then each
// ancestor up to the first that exists, then once more each level top-down.
void createDirectoryChain(const wchar_t* directory) {
    static WidePath chainPath;
    copyWidePath(chainPath, directory);
    size_t fullLength = wcslen(chainPath);
    if (ensureDirectory(chainPath)) return;
    for (;;) {
        size_t cut = lastBackslashAfterFirstUnit(chainPath);
        if (cut == 0) {
            // The topmost level has no parent to create: it tries once more.
            ensureDirectory(chainPath);
            break;
        }
        chainPath[cut] = L'\0';
        if (ensureDirectory(chainPath)) break;
    }
    for (;;) {
        size_t length = wcslen(chainPath);
        if (length == fullLength) break;
        chainPath[length] = L'\\';
        ensureDirectory(chainPath);
    }
}

// ---------------------------------------------------------------- removal
//
// Every removal opens the level it works on once and does everything else
// through handles: it lists a directory through its own handle, opens each
// entry relative to that handle without following a link, checks each
// directory it opened by its handle, and deletes through handles. No path
// is resolved again below the level that was opened, so a level that is
// moved away and replaced by a link while the walk is inside it is neither
// entered nor touched by name: the walk goes on in the directory it opened,
// wherever that now is.

// ntdll's file calls and records, as ntdll defines them: kernel32 has no call
// that opens a name relative to a directory handle, and the cross
// toolchain's headers declare these only for drivers. They are looked up at
// run time, so the image imports nothing beyond its three system DLLs.
typedef LONG NtStatus;

struct NtUnicodeString {
    USHORT length;
    USHORT maximumLength;
    const wchar_t* buffer;
};

struct NtObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    const NtUnicodeString* objectName;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};

struct NtIoStatusBlock {
    union {
        NtStatus status;
        void* pointer;
    };
    ULONG_PTR information;
};

// FILE_ID_BOTH_DIR_INFORMATION: one entry of a directory listing.
struct NtDirectoryEntry {
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER endOfFile;
    LARGE_INTEGER allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength;
    ULONG eaSize;
    CCHAR shortNameLength;
    WCHAR shortName[12];
    LARGE_INTEGER fileId;
    WCHAR fileName[1];
};
static_assert(offsetof(NtDirectoryEntry, fileId) == 96 && offsetof(NtDirectoryEntry, fileName) == 104,
              "FILE_ID_BOTH_DIR_INFORMATION's layout");

// FILE_ATTRIBUTE_TAG_INFORMATION.
struct NtAttributeTag {
    ULONG fileAttributes;
    ULONG reparseTag;
};

// FILE_RENAME_INFORMATION with room for a name of the file system's length.
struct NtRenameRequest {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[listedNameCapacity];
};
static_assert(offsetof(NtRenameRequest, fileName) == 20, "FILE_RENAME_INFORMATION's layout");

typedef NtStatus(NTAPI* NtOpenFileCall)(HANDLE* handle, ACCESS_MASK access, const NtObjectAttributes* object,
                                         NtIoStatusBlock* io, ULONG share, ULONG options);
typedef NtStatus(NTAPI* NtQueryDirectoryFileCall)(HANDLE directory, HANDLE event, void* apcRoutine, void* apcContext,
                                                   NtIoStatusBlock* io, void* information, ULONG length,
                                                   ULONG informationClass, BOOLEAN returnSingleEntry,
                                                   const NtUnicodeString* mask, BOOLEAN restartScan);
typedef NtStatus(NTAPI* NtFileInformationCall)(HANDLE file, NtIoStatusBlock* io, void* information, ULONG length,
                                                ULONG informationClass);

const ULONG fileRenameInformation = 10;
const ULONG fileInternalInformation = 6;
const ULONG fileDispositionInformation = 13;
const ULONG fileAttributeTagInformation = 35;
const ULONG fileIdBothDirectoryInformation = 37;

const ULONG fileDirectoryFile = 0x00000001;
const ULONG fileSynchronousIoNonAlert = 0x00000020;
const ULONG fileNonDirectoryFile = 0x00000040;
const ULONG fileDeleteOnClose = 0x00001000;
const ULONG fileOpenForBackupIntent = 0x00004000;
const ULONG fileOpenReparsePoint = 0x00200000;

const NtStatus statusNoMoreFiles = static_cast<NtStatus>(0x80000006);
const NtStatus statusNoSuchFile = static_cast<NtStatus>(0xC000000F);
const NtStatus statusObjectNameNotFound = static_cast<NtStatus>(0xC0000034);
const NtStatus statusObjectPathNotFound = static_cast<NtStatus>(0xC000003A);

struct NtFileCalls {
    NtOpenFileCall openFile;
    NtQueryDirectoryFileCall queryDirectoryFile;
    NtFileInformationCall queryInformationFile;
    NtFileInformationCall setInformationFile;
};

// Filled at the first removal or listing by whichever thread gets there
// first; the main flow and the stop's thread may both, and then both write
// the same addresses (ntdll is loaded in every process and never moves).
// ntFileCallsResolved is set after all four, with a full barrier, so a
// reader that sees it set reads complete addresses.
static NtFileCalls ntFileCalls;
static volatile LONG ntFileCallsResolved;

static void* ntdllExport(HMODULE ntdll, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(ntdll, name));
}

// The four calls; null when ntdll lacks one (no system without them runs
// this image), and then nothing is removed.
static const NtFileCalls* fileCalls() {
    if (ntFileCallsResolved) return &ntFileCalls;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    void* openFile = ntdllExport(ntdll, "NtOpenFile");
    void* queryDirectoryFile = ntdllExport(ntdll, "NtQueryDirectoryFile");
    void* queryInformationFile = ntdllExport(ntdll, "NtQueryInformationFile");
    void* setInformationFile = ntdllExport(ntdll, "NtSetInformationFile");
    if (!openFile || !queryDirectoryFile || !queryInformationFile || !setInformationFile) return nullptr;
    ntFileCalls.openFile = reinterpret_cast<NtOpenFileCall>(openFile);
    ntFileCalls.queryDirectoryFile = reinterpret_cast<NtQueryDirectoryFileCall>(queryDirectoryFile);
    ntFileCalls.queryInformationFile = reinterpret_cast<NtFileInformationCall>(queryInformationFile);
    ntFileCalls.setInformationFile = reinterpret_cast<NtFileInformationCall>(setInformationFile);
    InterlockedExchange(&ntFileCallsResolved, 1);
    return &ntFileCalls;
}

// Others may list, delete and rename beside a removal (the other thread's
// removal, the application's helpers): no sharing is withheld. A level is
// held for listing only, and opened again for deletion (or renaming) just for
// that call: Wine's listings share no deletion (FindFirstFileW under Wine
// fails with a sharing violation while anybody holds the directory for
// deletion, and a deletion fails while anybody lists it that way).
const ULONG shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const ACCESS_MASK levelAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The listing of one directory's entry: the file system's fixed part and a
// name of at most 255 units.
const size_t listedRecordBytes = offsetof(NtDirectoryEntry, fileName) + listedNameCapacity * sizeof(wchar_t);

// The file system's own id of a file; 0 and all ones mean that it gives
// none (FAT gives none in listings; ReFS gives all ones for an id that does
// not fit 64 bits), and then two objects cannot be told apart by it.
static bool isKnownFileId(int64_t id) {
    return id != 0 && id != -1;
}

HANDLE openDirectoryForListing(const wchar_t* path) {
    HANDLE directory = CreateFileW(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, shareEverything, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return directory == INVALID_HANDLE_VALUE ? nullptr : directory;
}

static bool isDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Asks for the next entries of directory's listing into buffer: one entry
// (single), or as many as fit. restart starts the listing afresh, and then
// sets mask (null: every name) for the whole listing.
static ListingStep queryListing(const NtFileCalls& calls, HANDLE directory, const wchar_t* mask, bool restart,
                                bool single, void* buffer, size_t bytes) {
    NtUnicodeString maskText = {0, 0, mask};
    if (mask != nullptr) {
        // A counted string's length is 16 bits of bytes.
        size_t maskBytes = wcslen(mask) * sizeof(wchar_t);
        if (maskBytes > 0xFFFF) return listingFailed;
        maskText.length = maskText.maximumLength = static_cast<USHORT>(maskBytes);
    }
    NtIoStatusBlock io = {};
    NtStatus status =
        calls.queryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, buffer, static_cast<ULONG>(bytes),
                                 fileIdBothDirectoryInformation, single, restart && mask != nullptr ? &maskText : nullptr,
                                 restart);
    if (status == statusNoMoreFiles || status == statusNoSuchFile) return listingEnded;
    return status == 0 ? listedEntry : listingFailed;
}

// entry := the record, unless it is "." or ".."; false then, or when its name
// is longer than a name of the file system can be.
static bool readListedRecord(const NtDirectoryEntry& record, ListedEntry& entry) {
    size_t units = record.fileNameLength / sizeof(wchar_t);
    if (units >= listedNameCapacity) return false;
    wmemcpy(entry.name, record.fileName, units);
    entry.name[units] = L'\0';
    if (isDotOrDotDot(entry.name)) return false;
    entry.attributes = record.fileAttributes;
    entry.creationTime = static_cast<uint64_t>(record.creationTime.QuadPart);
    entry.fileId = record.fileId.QuadPart;
    entry.lastWriteTime = static_cast<uint64_t>(record.lastWriteTime.QuadPart);
    entry.changeTime = static_cast<uint64_t>(record.changeTime.QuadPart);
    entry.size = static_cast<uint64_t>(record.endOfFile.QuadPart);
    return true;
}

// One entry per call, so that a walk that descends between two entries of a
// level needs no buffer per level: the handle keeps the listing's place.
static ListingStep nextListedEntry(const NtFileCalls& calls, HANDLE directory, bool first, ListedEntry& entry) {
    alignas(8) unsigned char record[listedRecordBytes];
    for (bool restart = first;; restart = false) {
        ListingStep step = queryListing(calls, directory, nullptr, restart, true, record, sizeof record);
        if (step != listedEntry) return step;
        const NtDirectoryEntry& listed = *reinterpret_cast<const NtDirectoryEntry*>(record);
        if (readListedRecord(listed, entry)) return listedEntry;
        if (listed.fileNameLength / sizeof(wchar_t) >= listedNameCapacity) return listingFailed;
    }
}

ListingStep nextBatchedEntry(HANDLE directory, const wchar_t* mask, ListingBatch& batch, ListedEntry& entry) {
    const NtFileCalls* calls = fileCalls();
    if (calls == nullptr) return listingFailed;
    for (;;) {
        if (batch.next == listingBatchBytes) {
            ListingStep step = queryListing(*calls, directory, mask, !batch.started, false, batch.bytes, sizeof batch.bytes);
            batch.started = true;
            if (step != listedEntry) return step;
            batch.next = 0;
        }
        const NtDirectoryEntry& listed = *reinterpret_cast<const NtDirectoryEntry*>(batch.bytes + batch.next);
        batch.next = listed.nextEntryOffset == 0 ? listingBatchBytes : batch.next + listed.nextEntryOffset;
        if (readListedRecord(listed, entry)) return listedEntry;
        if (listed.fileNameLength / sizeof(wchar_t) >= listedNameCapacity) return listingFailed;
    }
}

// Opens name relative to parent, never following it when it is a link: a
// link is opened itself. Gives the status of the open.
static NtStatus openRelative(const NtFileCalls& calls, HANDLE parent, const wchar_t* name, ACCESS_MASK access,
                             ULONG kind, HANDLE& opened) {
    NtUnicodeString nameText = {static_cast<USHORT>(wcslen(name) * sizeof(wchar_t)), 0, name};
    nameText.maximumLength = nameText.length;
    // No case-insensitive flag: the exact name that the listing gave.
    NtObjectAttributes object = {sizeof object, parent, &nameText, 0, nullptr, nullptr};
    NtIoStatusBlock io = {};
    opened = nullptr;
    return calls.openFile(&opened, access, &object, &io, shareEverything,
                          kind | fileOpenReparsePoint | fileSynchronousIoNonAlert | fileOpenForBackupIntent);
}

// What a handle shows of the object it opened.
struct OpenedObject {
    DWORD attributes;
    int64_t fileId;
};

static bool queryOpened(const NtFileCalls& calls, HANDLE handle, OpenedObject& opened) {
    NtIoStatusBlock io = {};
    NtAttributeTag tag = {};
    LARGE_INTEGER id = {};
    if (calls.queryInformationFile(handle, &io, &tag, sizeof tag, fileAttributeTagInformation) != 0) return false;
    if (calls.queryInformationFile(handle, &io, &id, sizeof id, fileInternalInformation) != 0) return false;
    opened.attributes = tag.fileAttributes;
    opened.fileId = id.QuadPart;
    return true;
}

// Marks the object open through handle (with DELETE access) for deletion,
// which the system carries out when the last handle to it is closed; a
// read-only file, a file mapped or run, and a directory that is not empty
// refuse.
static bool deleteThroughHandle(const NtFileCalls& calls, HANDLE handle) {
    NtIoStatusBlock io = {};
    BOOLEAN deleteFile = TRUE;
    return calls.setInformationFile(handle, &io, &deleteFile, sizeof deleteFile, fileDispositionInformation) == 0;
}

// A second handle, with access, to the object that handle opened: the empty
// name relative to a handle names that object itself, so no name is
// resolved. Null when the system refuses.
static HANDLE reopen(const NtFileCalls& calls, HANDLE handle, ACCESS_MASK access) {
    HANDLE reopened;
    if (openRelative(calls, handle, L"", access, 0, reopened) != 0) return nullptr;
    return reopened;
}

// Deletes the directory (or link) held through handle, whatever access that
// handle has.
static bool deleteHeldObject(const NtFileCalls& calls, HANDLE handle) {
    HANDLE reopened = reopen(calls, handle, DELETE | SYNCHRONIZE);
    if (reopened == nullptr) return false;
    bool deleted = deleteThroughHandle(calls, reopened);
    CloseHandle(reopened);
    return deleted;
}

// What became of an entry: gone, left (it could not be removed, or it is
// not what the listing named), or opened as the walk's new level.
enum EntryOutcome { entryRemoved, entryLeft, entryOpenedAsLevel };

// An open that finds nothing there: another removal got there first.
static bool meansGoneStatus(NtStatus status) {
    return status == statusObjectNameNotFound || status == statusObjectPathNotFound;
}

// A directory being emptied through its handle, and whether all of its
// entries so far are gone.
struct RemovalLevel {
    HANDLE directory;
    bool listingStarted;
    bool allRemoved;
};

// A walk never goes deeper than this: the levels of the deepest tree that a
// path of 4095 units holds, one unit and a backslash each. The walk composes
// no path, but its levels live in a fixed array.
const size_t removalDepthLimit = widePathCapacity / 2;

// The state of one removal, on the caller's stack: the stop's thread and the
// main flow may remove the same tree at once.
struct RemovalWalk {
    const NtFileCalls* calls;
    RemovalLevel levels[removalDepthLimit];
    size_t depth;
    ListedEntry entry;
};

static void pushLevel(RemovalWalk& walk, HANDLE directory) {
    if (walk.depth == removalDepthLimit) stopOnExceededBound();
    walk.levels[walk.depth++] = {directory, false, true};
}

// Whether an opened object is the one that was listed: the same kind, and
// the same id where the file system gives one.
static bool isListedObject(const OpenedObject& opened, DWORD listedAttributes, int64_t listedId) {
    if ((opened.attributes ^ listedAttributes) & FILE_ATTRIBUTE_DIRECTORY) return false;
    return !isKnownFileId(listedId) || !isKnownFileId(opened.fileId) || opened.fileId == listedId;
}

// Decides on a directory, or a link to one, that the walk opened, against
// what the listing (or, for the top, the attribute query of its path) said
// of it; takes the handle. An object that is not the one listed (another
// id, another kind) was put there since, and is left alone. A link (which
// the open never follows) is deleted itself. Where the listing shows a link
// but the handle shows none, the system followed the link after all (Wine
// opens the target of a Unix symlink): that target is no part of the tree,
// and the link stays. A directory becomes the walk's new level.
static EntryOutcome decideOnDirectory(RemovalWalk& walk, HANDLE handle, DWORD listedAttributes, int64_t listedId) {
    OpenedObject opened;
    if (queryOpened(*walk.calls, handle, opened) && isListedObject(opened, listedAttributes, listedId)) {
        if (opened.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            bool removed = deleteHeldObject(*walk.calls, handle);
            CloseHandle(handle);
            return removed ? entryRemoved : entryLeft;
        }
        if (!(listedAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            pushLevel(walk, handle);
            return entryOpenedAsLevel;
        }
    }
    CloseHandle(handle);
    return entryLeft;
}

// One entry of the top level's listing, opened relative to that level. A
// file, or a link to one, is opened to be deleted as its handle closes: the
// open never follows a link and opens no directory, and deleting a name in
// the level that the walk holds removes that name alone, whatever it names,
// so nothing about it needs checking first.
static EntryOutcome removeListedEntry(RemovalWalk& walk, HANDLE level) {
    const ListedEntry& entry = walk.entry;
    HANDLE opened;
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        NtStatus status =
            openRelative(*walk.calls, level, entry.name, DELETE | SYNCHRONIZE, fileNonDirectoryFile | fileDeleteOnClose,
                         opened);
        if (status != 0) return meansGoneStatus(status) ? entryRemoved : entryLeft;
        CloseHandle(opened);
        return entryRemoved;
    }
    NtStatus status = openRelative(*walk.calls, level, entry.name, levelAccess, fileDirectoryFile, opened);
    if (status != 0) return meansGoneStatus(status) ? entryRemoved : entryLeft;
    return decideOnDirectory(walk, opened, entry.attributes, entry.fileId);
}

// The walk of the plain recursion, carried by an explicit stack of open
// levels: entries in the order the system lists them, each directory deleted
// through its handle once its listing has ended, every entry tried even
// after one failed. Runs until the stack is empty; gives the top's result.
static bool walkLevels(RemovalWalk& walk) {
    bool removed = true;
    while (walk.depth > 0) {
        RemovalLevel& level = walk.levels[walk.depth - 1];
        ListingStep step = nextListedEntry(*walk.calls, level.directory, !level.listingStarted, walk.entry);
        level.listingStarted = true;
        if (step == listedEntry) {
            EntryOutcome outcome = removeListedEntry(walk, level.directory);
            if (outcome != entryOpenedAsLevel) level.allRemoved = level.allRemoved && outcome == entryRemoved;
            continue;
        }
        // The directory itself goes once its listing has ended, tried even
        // when an entry stayed (it then refuses, not being empty); a listing
        // that failed leaves it.
        bool directoryRemoved = step == listingEnded && deleteHeldObject(*walk.calls, level.directory);
        CloseHandle(level.directory);
        removed = level.allRemoved && directoryRemoved;
        --walk.depth;
        if (walk.depth > 0) {
            RemovalLevel& parent = walk.levels[walk.depth - 1];
            parent.allRemoved = parent.allRemoved && removed;
        }
    }
    return removed;
}

// Only these errors of the top's query mean that nothing is there; any other
// (access denied, a device not ready, a name the system refuses) is a failed
// try, which the callers' tries repeat.
static bool meansGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The top is the one level opened by its path: the levels on the way to it
// are followed as any path, the top itself is not when it is a link.
bool removeDirectoryTree(const wchar_t* path) {
    RemovalWalk walk;
    walk.calls = fileCalls();
    walk.depth = 0;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return meansGone(GetLastError());
    if (walk.calls == nullptr) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // Without backup semantics no directory opens.
        HANDLE file = CreateFileW(path, DELETE | SYNCHRONIZE, shareEverything, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return meansGone(GetLastError());
        CloseHandle(file);
        return true;
    }
    HANDLE top = CreateFileW(path, levelAccess, shareEverything, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (top == INVALID_HANDLE_VALUE) return meansGone(GetLastError());
    EntryOutcome outcome = decideOnDirectory(walk, top, attributes, 0);
    if (outcome != entryOpenedAsLevel) return outcome == entryRemoved;
    return walkLevels(walk);
}

HANDLE openListedDirectory(HANDLE parent, const ListedEntry& entry) {
    const NtFileCalls* calls = fileCalls();
    if (calls == nullptr) return nullptr;
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return nullptr;
    HANDLE opened;
    if (openRelative(*calls, parent, entry.name, levelAccess, fileDirectoryFile, opened) != 0) return nullptr;
    OpenedObject object;
    if (queryOpened(*calls, opened, object) && isListedObject(object, entry.attributes, entry.fileId) &&
        !(object.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return opened;
    CloseHandle(opened);
    return nullptr;
}

// Renamed through a handle of its own with DELETE access; the handle given
// back is opened from that one, since Wine keeps with each handle the name
// its object had when it was opened, and deletes by that name (and does
// nothing when the name no longer leads to the object): opened keeps the
// old name.
HANDLE renameWithinParent(HANDLE opened, HANDLE parent, const wchar_t* newName) {
    const NtFileCalls* calls = fileCalls();
    size_t length = wcslen(newName);
    if (calls == nullptr || length >= listedNameCapacity) return nullptr;
    NtRenameRequest request = {};
    request.replaceIfExists = FALSE;
    request.rootDirectory = parent;
    request.fileNameLength = static_cast<ULONG>(length * sizeof(wchar_t));
    wmemcpy(request.fileName, newName, length);
    NtIoStatusBlock io = {};
    ULONG bytes = static_cast<ULONG>(offsetof(NtRenameRequest, fileName) + request.fileNameLength);
    HANDLE renaming = reopen(*calls, opened, DELETE | SYNCHRONIZE);
    if (renaming == nullptr) return nullptr;
    HANDLE renamed = nullptr;
    if (calls->setInformationFile(renaming, &io, &request, bytes, fileRenameInformation) == 0)
        renamed = reopen(*calls, renaming, levelAccess);
    CloseHandle(renaming);
    if (renamed != nullptr) CloseHandle(opened);
    return renamed;
}

bool removeOpenedDirectoryTree(HANDLE directory) {
    RemovalWalk walk;
    walk.calls = fileCalls();
    walk.depth = 0;
    if (walk.calls == nullptr) {
        CloseHandle(directory);
        return false;
    }
    pushLevel(walk, directory);
    return walkLevels(walk);
}
