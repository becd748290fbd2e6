#include "fresh_directory.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "environment.h"
#include "session_object_name.h"
#include "target_spec.h"
#include "wide_path.h"

// The user's own folders, where managed machines redirect profile folders
// with junctions: a link there, or on the way to them, is the system's.
static const wchar_t* const userFolderSpecs[] = {L"{TEMP}", L"{HOME}", L"{CACHE_DIR}"};
const int userFolderCount = 3;
static WidePath userFolders[userFolderCount];
static bool userFoldersKnown;
// One level of the directory at a time, cut at its backslash.
static WidePath levelPath;

// How often the walk begins again at the top after a level on its way was
// removed under it. Each such removal is the end of another start that held
// the level and found it empty just before this start's directory came into
// it: a try costs a few system calls, a repeat takes another start's end.
const int freshDirectoryTries = 64;

// The levels above the fresh directory that this start holds: those it made
// and those it joined (see joinLevel). levelHeld[i] is 1 when the first i
// units of heldChain name such a level. Written by the main flow in
// createFreshDirectory, inside a creation that the stop routine waits for;
// each mark is taken with an atomic exchange by whoever removes the levels:
// the main flow at the end of a run or the stop routine (console handler,
// session window), possibly both at once, so each level has one remover.
static WidePath heldChain;
static volatile LONG levelHeld[widePathCapacity];

// What became of one level on the way.
enum LevelOutcome { levelAccepted, levelRefused, levelRemovedUnderUs };

// Why the last walk refused, for the caller's report: the level is copied,
// the walk's own path being cut and mended level by level. Main flow only.
static FreshDirectoryRefusal lastRefusal;

static LevelOutcome refuseLevel(FreshDirectoryFault fault, const wchar_t* level) {
    lastRefusal.fault = fault;
    lastRefusal.level[0] = L'\0';
    copyWideBounded(lastRefusal.level, level, widePathCapacity);
    return levelRefused;
}

// A folder that cannot be had stays empty and excuses nothing.
static void learnUserFolders() {
    if (userFoldersKnown) return;
    for (int i = 0; i < userFolderCount; ++i) {
        if (!expandTargetSpec(userFolders[i], userFolderSpecs[i], widePathCapacity)) userFolders[i][0] = L'\0';
    }
    userFoldersKnown = true;
}

// True when path is one of the user's folders or lies on the way to one
// (letter case ignored, as the system compares names).
static bool isUserFolderOrAncestor(const wchar_t* path) {
    size_t length = wcslen(path);
    for (int i = 0; i < userFolderCount; ++i) {
        const wchar_t* folder = userFolders[i];
        if (folder[0] == L'\0' || _wcsnicmp(folder, path, length) != 0) continue;
        if (folder[length] == L'\0' || folder[length] == L'\\') return true;
    }
    return false;
}

// Units of the root that is never created nor checked: "C:\", "\\server\share\",
// "\\?\C:\" or "\\?\UNC\server\share\". 0 when path has none of these forms.
static size_t rootLength(const wchar_t* path) {
    size_t start = 0;
    size_t separators = 0;
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        start = 8;
        separators = 2;
    } else if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        start = 4;
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        start = 2;
        separators = 2;
    }
    if (separators == 0) {
        if (path[start] != L'\0' && path[start + 1] == L':' && path[start + 2] == L'\\') return start + 3;
        return 0;
    }
    for (size_t i = start; path[i] != L'\0'; ++i) {
        if (path[i] == L'\\' && --separators == 0) return i + 1;
    }
    return 0;
}

// A level that a start made carries a named event of the session for as
// long as a start that made or joined it lives. A start that finds the level
// with its event joins it, so that whichever of them leaves last removes it;
// a level that anyone else made (the user, an installer) has no event and is
// never removed. The event is made before the level, so no start can see a
// start's level without it. Handles that are kept go with the process.
static void composeMarkerName(wchar_t* name, size_t capacity, const wchar_t* level) {
    _snwprintf(name, capacity, L"Local\\tarqen-level-%016llx", sessionObjectHash(level));
    name[capacity - 1] = L'\0';
}

const size_t markerNameCapacity = sessionObjectNameCapacity;

// Opens the event of a level found on the way; true when a start made it.
static bool joinLevel(const wchar_t* level) {
    wchar_t name[markerNameCapacity];
    composeMarkerName(name, markerNameCapacity, level);
    return OpenEventW(SYNCHRONIZE, FALSE, name) != nullptr;
}

// Only these errors mean that a level or its parent is not there. A creation
// whose parent is removed at that moment fails with either (Wine gives
// ERROR_FILE_NOT_FOUND when the parent goes during the call).
static bool meansGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// True when the level that ends at end lies right below the root, whose
// removal no start can race with.
static bool liesBelowRoot(const wchar_t* path, size_t root, size_t end) {
    for (size_t i = root; i < end; ++i) {
        if (path[i] == L'\\') return false;
    }
    return true;
}

// Makes the missing level at path, its event first. A level that came into
// being meanwhile is joined when a start made it: that start holds its event.
static LevelOutcome makeLevel(const wchar_t* path, bool belowRoot) {
    wchar_t name[markerNameCapacity];
    composeMarkerName(name, markerNameCapacity, path);
    HANDLE marker = CreateEventW(nullptr, TRUE, FALSE, name);
    if (CreateDirectoryW(path, nullptr)) {
        InterlockedExchange(&levelHeld[wcslen(path)], 1);
        return levelAccepted;
    }
    DWORD error = GetLastError();
    if (marker != nullptr) CloseHandle(marker);
    if (error == ERROR_ALREADY_EXISTS) {
        if (joinLevel(path)) InterlockedExchange(&levelHeld[wcslen(path)], 1);
        return levelAccepted;
    }
    // A parent that went was removed by a start that held it, unless it is
    // the root (a drive that does not exist, say).
    if (meansGone(error) && !belowRoot) return levelRemovedUnderUs;
    return refuseLevel(freshLevelNotMade, path);
}

// One existing or missing level on the way: made when missing, then
// accepted only as a plain directory, or as a link that the user's folders
// explain.
static LevelOutcome prepareLevel(const wchar_t* path, bool belowRoot) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        LevelOutcome made = makeLevel(path, belowRoot);
        if (made != levelAccepted) return made;
        attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return meansGone(GetLastError()) ? levelRemovedUnderUs : refuseLevel(freshLevelNotMade, path);
        }
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               joinLevel(path)) {
        InterlockedExchange(&levelHeld[wcslen(path)], 1);
    }
    // A file where a level belongs: no directory can be made there.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return refuseLevel(freshLevelNotMade, path);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return levelAccepted;
    learnUserFolders();
    return isUserFolderOrAncestor(path) ? levelAccepted : refuseLevel(freshLevelIsLink, path);
}

// One walk over the levels above the last, top-down, from the root on.
static LevelOutcome prepareLevels(size_t root, size_t length) {
    for (size_t i = root; i < length; ++i) {
        if (levelPath[i] != L'\\' || i == 0 || levelPath[i - 1] == L'\\') continue;
        levelPath[i] = L'\0';
        LevelOutcome outcome = prepareLevel(levelPath, liesBelowRoot(levelPath, root, i));
        levelPath[i] = L'\\';
        if (outcome != levelAccepted) return outcome;
    }
    return levelAccepted;
}

bool createFreshDirectory(const wchar_t* directory, FreshDirectoryRefusal* refusal) {
    size_t length = wcslen(directory);
    if (length >= widePathCapacity) stopOnExceededBound();
    wcscpy(levelPath, directory);
    wcscpy(heldChain, directory);
    for (size_t i = 0; i < widePathCapacity; ++i) levelHeld[i] = 0;
    // A trailing backslash belongs to the last level, which is not prepared.
    while (length > 0 && directory[length - 1] == L'\\') --length;
    size_t root = rootLength(directory);
    // What a walk that never ended otherwise leaves said.
    refuseLevel(freshLevelNotMade, directory);
    for (int attempt = 0; attempt < freshDirectoryTries; ++attempt) {
        LevelOutcome outcome = prepareLevels(root, length);
        if (outcome == levelAccepted) {
            // The last level is this run's own only if this call makes it.
            if (CreateDirectoryW(directory, nullptr)) return true;
            DWORD error = GetLastError();
            bool removedUnderUs = meansGone(error) && !liesBelowRoot(levelPath, root, length);
            if (removedUnderUs) {
                outcome = levelRemovedUnderUs;
            } else {
                outcome = refuseLevel(error == ERROR_ALREADY_EXISTS ? freshDirectoryExists : freshLevelNotMade,
                                      directory);
            }
        }
        if (outcome == levelRefused) break;
    }
    if (refusal != nullptr) *refusal = lastRefusal;
    removeCreatedLevels();
    return false;
}

// How long a level's removal waits for another start to close the level,
// which its sweep lists (a listing holds the directory open without delete
// sharing) for at most the sweep's time bound. A start that gave up then
// would leave the level to a start that came later and found it without the
// first one's event: a level that nobody removes.
const int sharedLevelTries = 30;
const DWORD sharedLevelPauseMilliseconds = 10;

// Removes an empty level; true when it is gone. A sharing violation is
// another start's listing of it, and passes.
static bool removeLevel(const wchar_t* level) {
    for (int attempt = 0; attempt < sharedLevelTries; ++attempt) {
        if (RemoveDirectoryW(level) || meansGone(GetLastError())) return true;
        if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
        Sleep(sharedLevelPauseMilliseconds);
    }
    return false;
}

void removeCreatedLevels() {
    // On this thread's stack: the main flow and the stop routine may remove
    // at the same time.
    WidePath level;
    wcscpy(level, heldChain);
    for (size_t i = wcslen(level); i > 0; --i) {
        if (InterlockedExchange(&levelHeld[i], 0) == 0) continue;
        level[i] = L'\0';
        // A link or a file put in its place is not the level made here: it
        // is neither followed nor removed, nor is anything above it.
        DWORD attributes = GetFileAttributesW(level);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (meansGone(GetLastError())) continue;
            InterlockedExchange(&levelHeld[i], 1);
            return;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
        if (removeLevel(level)) continue;
        // Not empty (another start's directory, someone's file) or held
        // open for longer: the levels above hold it too. A later call tries
        // again.
        InterlockedExchange(&levelHeld[i], 1);
        return;
    }
}
