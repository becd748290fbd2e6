#include "cache_command.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "cache_listing.h"
#include "cache_marks.h"
#include "environment.h"
#include "extraction_cache.h"
#include "fatal.h"
#include "image_settings.h"
#include "old_caches.h"
#include "run_state.h"
#include "wide_path.h"

static const wchar_t cacheCommandVariable[] = L"TARQEN_CACHE";

// What the variable asked for; main flow only, like the whole command.
static bool removing;
static bool everyProduct;

// The most caches one folder gives per command; the rest go at the next.
const size_t folderCacheCapacity = 256;
static wchar_t foundCaches[folderCacheCapacity][MAX_PATH];
static WidePath pattern;
static WidePath folderPath;
static WidePath ownFolder;
static WidePath recordPath;
static CacheRecordSummary summary;

bool cacheCommandRequested() {
    wchar_t* value = getEnvironmentCopy(cacheCommandVariable);
    if (value == nullptr) return false;
    removing = _wcsicmp(value, L"remove") == 0 || _wcsicmp(value, L"remove-all") == 0;
    everyProduct = _wcsicmp(value, L"list-all") == 0 || _wcsicmp(value, L"remove-all") == 0;
    if (!removing && !everyProduct && _wcsicmp(value, L"list") != 0) fatalWithInsert(cacheCommandUnknown, value);
    return true;
}

// The directories of the caches whose records folder holds (this product's
// or, for the -all commands, any), at most folderCacheCapacity.
static size_t findCaches(const wchar_t* folder) {
    size_t length = wcslen(folder);
    if (length + 2 + wcslen(cacheRecordSuffix) >= widePathCapacity) return 0;
    _snwprintf(pattern, widePathCapacity, L"%ls\\*%ls", folder, cacheRecordSuffix);
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return 0;
    size_t count = 0;
    do {
        size_t nameLength = wcslen(entry.cFileName);
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            length + 1 + nameLength >= MAX_PATH) {
            continue;
        }
        _snwprintf(foundCaches[count], MAX_PATH, L"%ls\\%ls", folder, entry.cFileName);
        DirectoryMark mark;
        bool marked = everyProduct ? readDirectoryMark(foundCaches[count], cacheMarkMagic, mark)
                                   : readOwnProductMark(foundCaches[count], cacheMarkMagic, mark);
        if (!marked) continue;
        foundCaches[count][length + 1 + nameLength - wcslen(cacheRecordSuffix)] = L'\0';
        ++count;
    } while (count < folderCacheCapacity && FindNextFileW(listing, &entry));
    FindClose(listing);
    return count;
}

// One line per cache: its directory, product, files and bytes (from its
// record) and whether a start uses it; removed first when asked. False when
// a cache asked to go stays.
static bool handleCaches(const wchar_t* folder) {
    bool allGone = true;
    size_t count = findCaches(folder);
    for (size_t i = 0; i < count; ++i) {
        const wchar_t* directory = foundCaches[i];
        bool summarized = composeCacheRecordPath(recordPath, directory) && summarizeCacheRecord(recordPath, summary);
        bool inUse = cacheIsInUse(directory);
        if (removing) {
            const char* outcome = inUse ? "kept, in use" : removeCacheWithRecord(directory) ? "removed" : "not removed";
            if (outcome[0] != 'r') allGone = false;
            printf("%s\t%s\n", outcome, reportableText(directory));
            continue;
        }
        printf("%s\t", reportableText(directory));
        printf("%s\t", summarized ? reportableText(summary.mark.product) : "?");
        printf("%llu files\t%llu bytes%s\n", summarized ? static_cast<unsigned long long>(summary.files) : 0ull,
               summarized ? static_cast<unsigned long long>(summary.bytes) : 0ull, inUse ? "\tin use" : "");
    }
    return allGone;
}

// folder up to its last backslash (nothing when it has none).
static void composeParent(wchar_t* parent, const wchar_t* folder) {
    copyWideBounded(parent, L"", widePathCapacity);
    const wchar_t* last = wcsrchr(folder, L'\\');
    if (last == nullptr || last - folder < 2) return;
    wcsncpy(parent, folder, static_cast<size_t>(last - folder));
    parent[last - folder] = L'\0';
}

// Every folder directly below root, links left out.
static bool handleFoldersBelow(const wchar_t* root) {
    static WidePath rootPattern;
    if (root[0] == L'\0' || wcslen(root) + 3 >= widePathCapacity) return true;
    _snwprintf(rootPattern, widePathCapacity, L"%ls\\*", root);
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(rootPattern, FindExInfoBasic, &entry, FindExSearchLimitToDirectories, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool allGone = true;
    do {
        bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && wcscmp(entry.cFileName, L".") != 0 &&
                      wcscmp(entry.cFileName, L"..") != 0;
        if (!folder || wcslen(root) + 2 + wcslen(entry.cFileName) >= widePathCapacity) continue;
        _snwprintf(folderPath, widePathCapacity, L"%ls\\%ls", root, entry.cFileName);
        allGone = handleCaches(folderPath) && allGone;
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return allGone;
}

int runCacheCommand() {
    composeParent(ownFolder, targetDirectory);
    bool allGone;
    if (!everyProduct) {
        allGone = handleCaches(ownFolder);
        // What failed or killed fills of this product left.
        if (removing) removeOldCaches(targetDirectory, false, cacheIsInUse);
    } else {
        static WidePath root;
        composeParent(root, ownFolder);
        allGone = handleFoldersBelow(root);
    }
    fflush(stdout);
    return allGone ? 0 : 1;
}
