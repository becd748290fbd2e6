#include "directories.h"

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

// A removal walk never goes deeper than this: every level adds a backslash
// and at least one unit to a path that, with its pattern, fits a WidePath.
const size_t removalDepthLimit = widePathCapacity / 2;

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

// One directory being emptied: its open listing, the length of its path in
// the walk's path buffer, and whether all of its entries so far are gone.
struct RemovalLevel {
    HANDLE listing;
    size_t pathLength;
    bool allRemoved;
};

// The state of one removeDirectoryTree call, on the caller's stack: the
// console handler's thread and the main flow may walk the same tree at once.
struct RemovalWalk {
    WidePath path;
    WIN32_FIND_DATAW found;
    RemovalLevel levels[removalDepthLimit];
    size_t depth;
};

// Only these errors of an attribute query mean that nothing is there; any
// other (access denied, a device not ready, a name the system refuses) is a
// failed try, which the callers' tries repeat.
static bool meansGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

static bool isDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Appends suffix to the walk's path; aborts when it and its terminator do
// not fit.
static void appendToWalkPath(RemovalWalk& walk, const wchar_t* suffix) {
    if (wcslen(walk.path) + wcslen(suffix) >= widePathCapacity) stopOnExceededBound();
    wcscat(walk.path, suffix);
}

// Handles the entry at walk.path. A missing entry, a link, a file, or a
// directory whose listing cannot be opened is finished here: returns true and
// sets removed. A directory whose listing opened becomes the new top level
// with its first entry in walk.found: returns false.
static bool removeOrOpen(RemovalWalk& walk, bool& removed) {
    DWORD attributes = GetFileAttributesW(walk.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        removed = meansGone(GetLastError());
        return true;
    }
    // A link is removed itself and never followed: what it points to is not
    // part of the tree.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) removed = RemoveDirectoryW(walk.path) != 0;
        else removed = DeleteFileW(walk.path) != 0;
        return true;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        removed = DeleteFileW(walk.path) != 0;
        return true;
    }
    size_t length = wcslen(walk.path);
    appendToWalkPath(walk, L"\\*");
    HANDLE listing = FindFirstFileW(walk.path, &walk.found);
    walk.path[length] = L'\0';
    if (listing == INVALID_HANDLE_VALUE) {
        removed = false;
        return true;
    }
    if (walk.depth == removalDepthLimit) stopOnExceededBound();
    walk.levels[walk.depth++] = {listing, length, true};
    return false;
}

// The walk of the plain recursion, carried by an explicit stack of listings
// and one path buffer: entries in the order the system lists them, each
// directory removed after its listing is closed, every entry tried even
// after one failed.
bool removeDirectoryTree(const wchar_t* path) {
    RemovalWalk walk;
    copyWidePath(walk.path, path);
    walk.depth = 0;
    bool removed = true;
    bool haveEntry = !removeOrOpen(walk, removed);
    while (walk.depth > 0) {
        RemovalLevel& level = walk.levels[walk.depth - 1];
        if (haveEntry) {
            if (isDotOrDotDot(walk.found.cFileName)) {
                haveEntry = FindNextFileW(level.listing, &walk.found) != 0;
                continue;
            }
            appendToWalkPath(walk, L"\\");
            appendToWalkPath(walk, walk.found.cFileName);
            if (!removeOrOpen(walk, removed)) continue;
            walk.path[level.pathLength] = L'\0';
            level.allRemoved = level.allRemoved && removed;
            haveEntry = FindNextFileW(level.listing, &walk.found) != 0;
            continue;
        }
        // Listing exhausted: the directory itself goes, tried even when an
        // entry stayed (it then fails, not being empty).
        FindClose(level.listing);
        walk.path[level.pathLength] = L'\0';
        bool directoryRemoved = RemoveDirectoryW(walk.path) != 0;
        removed = level.allRemoved && directoryRemoved;
        --walk.depth;
        if (walk.depth == 0) break;
        RemovalLevel& parent = walk.levels[walk.depth - 1];
        walk.path[parent.pathLength] = L'\0';
        parent.allRemoved = parent.allRemoved && removed;
        haveEntry = FindNextFileW(parent.listing, &walk.found) != 0;
    }
    return removed;
}
