#include "own_path.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "wide_path.h"

// Filled on first use, never freed; an empty buffer means not computed yet.
static wchar_t resolvedOwnPath[ownPathCapacity];
static wchar_t plainOwnPath[ownPathCapacity];
static wchar_t moduleFileName[widePathCapacity];
static wchar_t containingDirectory[ownPathCapacity];

// Only the attributes are needed: no data access, and every sharing mode so
// that a file held open by anyone can still be resolved.
static const DWORD attributesOnly = 0;
static const DWORD shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

typedef DWORD(WINAPI* FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);

const wchar_t* getOwnExecutablePath(bool resolved) {
    wchar_t* path = resolved ? resolvedOwnPath : plainOwnPath;
    if (path[0] != 0) return path;
    // Not examined: a failed query leaves the empty path, which matches no
    // other process's path; a longer path arrives cut to 4096 units, the
    // same cut that the role decision applies to its peer's path.
    GetModuleFileNameW(nullptr, path, ownPathCapacity);
    path[ownPathCapacity - 1] = 0;
    if (resolved) resolveFinalPath(path, path, ownPathCapacity);
    shortenDirectoryPart(path, ownPathCapacity);
    return path;
}

const wchar_t* getOwnModuleFileName() {
    if (moduleFileName[0] != 0) return moduleFileName;
    if (GetModuleFileNameW(nullptr, moduleFileName, widePathCapacity) == 0) stopOnExceededBound();
    moduleFileName[widePathCapacity - 1] = 0;
    return moduleFileName;
}

size_t writeOwnModuleFileName(wchar_t* destination, size_t capacity) {
    if (capacity == 0) return 0;
    DWORD bound = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    // A name that does not fit comes back cut to bound - 1 units with the
    // length bound.
    DWORD length = GetModuleFileNameW(nullptr, destination, bound);
    if (length == 0 || length >= bound) {
        destination[0] = 0;
        return 0;
    }
    return length;
}

const wchar_t* getContainingDirectory(const wchar_t* path) {
    size_t length = wcslen(path);
    if (length > ownPathCapacity - 1) stopOnExceededBound();
    if (path != containingDirectory) memmove(containingDirectory, path, (length + 1) * sizeof(wchar_t));
    wchar_t* lastBackslash = wcsrchr(containingDirectory, L'\\');
    if (lastBackslash != nullptr) *lastBackslash = 0;
    return containingDirectory;
}

// Moves the text that starts removed units into path to the front; aborts
// when what is left does not fit the capacity.
static void dropLeadingUnits(wchar_t* path, size_t removed, size_t capacity) {
    size_t remainder = wcslen(path + removed);
    if (remainder >= capacity) stopOnExceededBound();
    memmove(path, path + removed, (remainder + 1) * sizeof(wchar_t));
}

// The system puts \\?\ in front of a final path; the drive-letter and UNC
// forms lose it so that they compare equal with the plain forms of a path.
static void removeLongPathPrefix(wchar_t* path, size_t capacity) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != 0 && path[5] == L':') {
        dropLeadingUnits(path, 4, capacity);
    }
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        dropLeadingUnits(path, 6, capacity);
        path[0] = L'\\';
    }
}

void resolveFinalPath(wchar_t* destination, const wchar_t* source, size_t capacity) {
    // Without backup semantics a directory cannot be opened: only files are
    // ever resolved.
    HANDLE file = CreateFileW(source, attributesOnly, shareEverything, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    size_t sourceLength = wcslen(source);
    if (sourceLength >= capacity) stopOnExceededBound();
    if (destination != source) memmove(destination, source, (sourceLength + 1) * sizeof(wchar_t));
    if (file == INVALID_HANDLE_VALUE) return;
    // Looked up at run time: systems before Vista lack it.
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    FinalPathFunction getFinalPath = kernel == nullptr
        ? nullptr
        : reinterpret_cast<FinalPathFunction>(
              reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")));
    if (getFinalPath != nullptr) {
        DWORD bound = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
        DWORD length = getFinalPath(file, destination, bound, 0);
        CloseHandle(file);
        // A failed query (0) leaves the copy of the source in place.
        if (length >= bound) stopOnExceededBound();
    } else {
        CloseHandle(file);
    }
    removeLongPathPrefix(destination, capacity);
}

void shortenDirectoryPart(wchar_t* path, size_t capacity) {
    wchar_t* lastComponent = nullptr;
    wchar_t* lastBackslash = path[0] != 0 ? wcsrchr(path, L'\\') : nullptr;
    if (lastBackslash != nullptr) {
        // The file name itself is never shortened: it is what the caller
        // compares or starts, and may have no short form at all.
        lastComponent = _wcsdup(lastBackslash + 1);
        if (lastComponent == nullptr) stopOnExceededBound();
        *lastBackslash = 0;
    }
    DWORD size = GetShortPathNameW(path, nullptr, 0);
    if (size == 0 && lastComponent == nullptr) return;
    if (size != 0) {
        wchar_t* shortForm = static_cast<wchar_t*>(malloc((static_cast<size_t>(size) + 1) * sizeof(wchar_t)));
        if (shortForm == nullptr) stopOnExceededBound();
        DWORD length = GetShortPathNameW(path, shortForm, size);
        if (length > size) stopOnExceededBound();
        // A directory that vanished between the two queries keeps its long
        // form, as one without a short form does.
        if (length != 0) {
            if (length >= capacity) stopOnExceededBound();
            memcpy(path, shortForm, (static_cast<size_t>(length) + 1) * sizeof(wchar_t));
        }
        free(shortForm);
    }
    if (lastComponent != nullptr) {
        size_t directoryLength = wcslen(path);
        size_t componentLength = wcslen(lastComponent);
        if (directoryLength + 1 + componentLength >= capacity) stopOnExceededBound();
        path[directoryLength] = L'\\';
        memcpy(path + directoryLength + 1, lastComponent, (componentLength + 1) * sizeof(wchar_t));
        free(lastComponent);
    }
}
