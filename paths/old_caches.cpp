#include "old_caches.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "directories.h"
#include "image_settings.h"
#include "stale_directories.h"
#include "target_spec_grammar.h"
#include "wide_path.h"

// Main flow only; filled and read within one call.
static WidePath listingPattern;
static WidePath candidate;
static wchar_t removable[oldCacheRemovalLimit][MAX_PATH];
// The most units a version placeholder's value is taken to have.
const size_t versionUnitLimit = 64;

static bool isSeparator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

// Does name, from its unit at, match the level template from token position
// specAt on? Backtracks over the length of a version value.
static bool matchesFrom(const wchar_t* level, size_t levelLength, size_t specAt, const wchar_t* name) {
    size_t next = specAt;
    SpecToken token;
    if (!nextSpecToken(level, levelLength, next, token)) return *name == L'\0';
    if (token.kind == specTokenLiteral) {
        for (size_t i = 0; i < token.length; ++i) {
            if (towupper(name[i]) != towupper(level[token.start + i]) || name[i] == L'\0') return false;
        }
        return matchesFrom(level, levelLength, next, name + token.length);
    }
    const Placeholder* placeholder = findPlaceholder(level + token.start, token.length);
    if (placeholder == nullptr) return false;
    switch (placeholder->value) {
    case valueContentId:
        for (size_t i = 0; i < contentIdUnits; ++i) {
            if (!inAlphabet(contentIdAlphabet, static_cast<uint32_t>(name[i]))) return false;
        }
        return matchesFrom(level, levelLength, next, name + contentIdUnits);
    case valueProduct: {
        const wchar_t* product = imageProductName();
        size_t length = wcslen(product);
        return _wcsnicmp(name, product, length) == 0 && matchesFrom(level, levelLength, next, name + length);
    }
    case valueVersion:
        for (size_t k = 1; k <= versionUnitLimit; ++k) {
            wchar_t unit = name[k - 1];
            if (unit == L'\0' || unit == L'~' || isSeparator(unit)) return false;
            if (matchesFrom(level, levelLength, next, name + k)) return true;
        }
        return false;
    default:
        return false;
    }
}

static bool hasCacheShape(const wchar_t* level, const wchar_t* name) {
    return matchesFrom(level, wcslen(level), 0, name);
}

// "<shape>~<digits>" or the same with a 'd' behind: the owner's id, or 0.
static unsigned long siblingOwner(const wchar_t* level, wchar_t* name) {
    wchar_t* mark = wcsrchr(name, L'~');
    if (mark == nullptr || mark[1] < L'0' || mark[1] > L'9') return 0;
    wchar_t* end = nullptr;
    unsigned long owner = wcstoul(mark + 1, &end, 10);
    if (!(end[0] == L'\0' || (end[0] == L'd' && end[1] == L'\0'))) return 0;
    *mark = L'\0';
    bool shaped = hasCacheShape(level, name);
    *mark = L'~';
    return shaped ? owner : 0;
}

static bool processLives(unsigned long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

void removeOldCaches(const wchar_t* cacheDirectory, const wchar_t* targetSpec, bool (*inUse)(const wchar_t* path)) {
    const wchar_t* ownName = wcsrchr(cacheDirectory, L'\\');
    const wchar_t* level = targetSpec;
    for (const wchar_t* unit = targetSpec; *unit != L'\0'; ++unit) {
        if (isSeparator(*unit)) level = unit + 1;
    }
    if (ownName == nullptr) return;
    size_t parentLength = static_cast<size_t>(ownName - cacheDirectory);
    if (parentLength + 3 > widePathCapacity) return;
    wcsncpy(listingPattern, cacheDirectory, parentLength);
    wcscpy(listingPattern + parentLength, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(listingPattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return;
    // The names first, the removals after the listing is closed: a removal
    // while the parent is listed would change what the listing gives.
    unsigned count = 0;
    DWORD began = GetTickCount();
    for (size_t looked = 0; looked < sweepEntryLimit && count < oldCacheRemovalLimit; ++looked) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && _wcsicmp(entry.cFileName, ownName + 1) != 0 &&
            parentLength + 1 + wcslen(entry.cFileName) < MAX_PATH) {
            bool shaped = hasCacheShape(level, entry.cFileName);
            unsigned long owner = shaped ? 0 : siblingOwner(level, entry.cFileName);
            if (shaped || (owner != 0 && !processLives(owner))) {
                wcsncpy(removable[count], cacheDirectory, parentLength);
                removable[count][parentLength] = L'\\';
                wcscpy(removable[count] + parentLength + 1, entry.cFileName);
                // A cache of the same shape goes only when no start uses it.
                if (!shaped || !inUse(removable[count])) ++count;
            }
        }
        if (GetTickCount() - began > sweepTimeLimitMilliseconds || !FindNextFileW(listing, &entry)) break;
    }
    FindClose(listing);
    for (unsigned i = 0; i < count; ++i) {
        wcscpy(candidate, removable[i]);
        removeDirectoryTree(candidate);
        if (wcslen(candidate) + wcslen(cacheRecordSuffix) >= widePathCapacity) continue;
        wcscat(candidate, cacheRecordSuffix);
        removeDirectoryTree(candidate);
    }
}
