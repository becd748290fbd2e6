#include "old_caches.h"

#include <wchar.h>
#include <windows.h>

#include "cache_marks.h"
#include "directories.h"
#include "stale_directories.h"
#include "wide_path.h"

// Main flow only; filled and read within one call.
static WidePath listingPattern;
static WidePath markPath;
static WidePath directoryPath;
// A removal: the mark file's path, and whether it is a fill's.
struct MarkedRemoval {
    wchar_t mark[MAX_PATH];
    bool fill;
};
static MarkedRemoval removable[oldCacheRemovalLimit];

static bool endsWith(const wchar_t* name, size_t length, const wchar_t* suffix) {
    size_t suffixLength = wcslen(suffix);
    return length > suffixLength && _wcsicmp(name + length - suffixLength, suffix) == 0;
}

// directoryPath := the mark's path without its suffix.
static void composeMarkedDirectory(const wchar_t* mark, const wchar_t* suffix) {
    size_t length = wcslen(mark) - wcslen(suffix);
    wcsncpy(directoryPath, mark, length);
    directoryPath[length] = L'\0';
}

// Whether the listed file is a mark that this call removes with its
// directories; markPath holds its path.
static bool isRemovableMark(const wchar_t* cacheDirectory, bool otherVersions, bool (*inUse)(const wchar_t* path),
                            bool& fill) {
    size_t length = wcslen(markPath);
    DirectoryMark mark;
    if (endsWith(markPath, length, fillMarkSuffix)) {
        fill = true;
        return readOwnProductMark(markPath, fillMarkMagic, mark) && fillOwnerIsGone(mark);
    }
    if (!otherVersions || !endsWith(markPath, length, cacheRecordSuffix)) return false;
    fill = false;
    composeMarkedDirectory(markPath, cacheRecordSuffix);
    if (_wcsicmp(directoryPath, cacheDirectory) == 0) return false;
    return readOwnProductMark(markPath, cacheMarkMagic, mark) && !inUse(directoryPath);
}

// Removes what one mark stands for, and the mark once that is gone.
static void removeMarked(const MarkedRemoval& removal) {
    if (!removal.fill) {
        composeMarkedDirectory(removal.mark, cacheRecordSuffix);
        removeCacheWithRecord(directoryPath);
        return;
    }
    composeMarkedDirectory(removal.mark, fillMarkSuffix);
    bool gone = removeDirectoryTree(directoryPath);
    size_t length = wcslen(directoryPath);
    if (length + 2 > widePathCapacity) return;
    wcscpy(directoryPath + length, L"d");
    if (removeDirectoryTree(directoryPath) && gone) DeleteFileW(removal.mark);
}

bool removeCacheWithRecord(const wchar_t* directory) {
    if (!removeDirectoryTree(directory)) return false;
    static WidePath record;
    if (!composeCacheRecordPath(record, directory)) return false;
    return DeleteFileW(record) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void removeOldCaches(const wchar_t* cacheDirectory, bool otherVersions, bool (*inUse)(const wchar_t* path)) {
    const wchar_t* ownName = wcsrchr(cacheDirectory, L'\\');
    if (ownName == nullptr) return;
    size_t parentLength = static_cast<size_t>(ownName - cacheDirectory);
    if (parentLength + 3 > widePathCapacity) return;
    wcsncpy(listingPattern, cacheDirectory, parentLength);
    wcscpy(listingPattern + parentLength, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(listingPattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return;
    // The marks first, the removals after the listing is closed: a removal
    // while the parent is listed would change what the listing gives.
    unsigned count = 0;
    DWORD began = GetTickCount();
    for (size_t looked = 0; looked < sweepEntryLimit && count < oldCacheRemovalLimit; ++looked) {
        bool plainFile = !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        if (plainFile && parentLength + 1 + wcslen(entry.cFileName) < MAX_PATH) {
            wcsncpy(markPath, cacheDirectory, parentLength);
            markPath[parentLength] = L'\\';
            wcscpy(markPath + parentLength + 1, entry.cFileName);
            bool fill = false;
            if (isRemovableMark(cacheDirectory, otherVersions, inUse, fill)) {
                wcscpy(removable[count].mark, markPath);
                removable[count].fill = fill;
                ++count;
            }
        }
        if (GetTickCount() - began > sweepTimeLimitMilliseconds || !FindNextFileW(listing, &entry)) break;
    }
    FindClose(listing);
    for (unsigned i = 0; i < count; ++i) removeMarked(removable[i]);
}
