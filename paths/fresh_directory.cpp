#include "fresh_directory.h"

#include <wchar.h>
#include <windows.h>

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

// One existing or missing level on the way: created when missing, then
// accepted only as a plain directory, or as a link that the user's folders
// explain.
static bool prepareLevel(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    learnUserFolders();
    return isUserFolderOrAncestor(path);
}

bool createFreshDirectory(const wchar_t* directory) {
    size_t length = wcslen(directory);
    if (length >= widePathCapacity) stopOnExceededBound();
    wcscpy(levelPath, directory);
    // A trailing backslash belongs to the last level, which is not prepared.
    while (length > 0 && directory[length - 1] == L'\\') --length;
    for (size_t i = rootLength(directory); i < length; ++i) {
        if (levelPath[i] != L'\\' || i == 0 || levelPath[i - 1] == L'\\') continue;
        levelPath[i] = L'\0';
        bool accepted = prepareLevel(levelPath);
        levelPath[i] = L'\\';
        if (!accepted) return false;
    }
    // The last level is this run's own only if this call makes it.
    return CreateDirectoryW(directory, nullptr) != 0;
}
