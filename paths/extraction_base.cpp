#include "extraction_base.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "environment.h"
#include "image_settings.h"

const wchar_t extractionBaseVariable[] = L"TARQEN_EXTRACTION_BASE";

// The packer writes the level as this attribute of requestedExecutionLevel.
static const char administratorLevel[] = "level=\"requireAdministrator\"";

static bool manifestRequiresAdministrator() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    DWORD size = SizeofResource(nullptr, found);
    const char* text = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (text == nullptr) return false;
    size_t length = sizeof administratorLevel - 1;
    for (DWORD at = 0; at + length <= size; ++at) {
        if (memcmp(text + at, administratorLevel, length) == 0) return true;
    }
    return false;
}

typedef BOOL(WINAPI* OpenProcessTokenCall)(HANDLE, DWORD, PHANDLE);
typedef BOOL(WINAPI* GetTokenInformationCall)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

// The token's elevation, through advapi32 reached at run time (the image
// imports no more than its three modules); true when it cannot be read.
static bool tokenIsElevated() {
    HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (advapi == nullptr) return true;
    auto openToken = reinterpret_cast<OpenProcessTokenCall>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "OpenProcessToken")));
    auto readToken = reinterpret_cast<GetTokenInformationCall>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "GetTokenInformation")));
    HANDLE token = nullptr;
    if (openToken == nullptr || readToken == nullptr || !openToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return true;
    }
    TOKEN_ELEVATION elevation = {};
    DWORD length = 0;
    bool read = readToken(token, TokenElevation, &elevation, sizeof elevation, &length) != 0;
    CloseHandle(token);
    return !read || elevation.TokenIsElevated != 0;
}

bool startIsElevated() {
    return manifestRequiresAdministrator() || tokenIsElevated();
}

static bool isSeparator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

// "X:\..." or "\\server\share...": a folder that no current directory moves.
static bool isAbsoluteFolder(const wchar_t* path) {
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
                 isSeparator(path[2]);
    bool share = isSeparator(path[0]) && isSeparator(path[1]) && path[2] != L'\0' && !isSeparator(path[2]);
    return drive || share;
}

BaseOverride overrideExtractionBase(wchar_t* directory, size_t capacity, const wchar_t** overrideValue) {
    wchar_t* base = getEnvironmentCopy(extractionBaseVariable);
    *overrideValue = base;
    if (base == nullptr) return baseNotSet;
    if (startIsElevated()) return baseIgnoredElevated;
    if (!isAbsoluteFolder(base)) return baseNotAbsolute;
    size_t baseLength = wcslen(base);
    // A drive's root keeps its own separator ("D:\").
    while (baseLength > 3 && isSeparator(base[baseLength - 1])) --baseLength;
    if (isSeparator(base[baseLength - 1])) --baseLength;
    const wchar_t* lastLevel = wcsrchr(directory, L'\\');
    if (lastLevel == nullptr) return baseNotAbsolute;
    const wchar_t* product = imageProductName();
    size_t length = baseLength + 1 + wcslen(product) + wcslen(lastLevel);
    if (length >= capacity) return baseNotAbsolute;
    static wchar_t rebased[4096];
    if (length >= sizeof rebased / sizeof rebased[0]) return baseNotAbsolute;
    _snwprintf(rebased, length + 1, L"%.*ls\\%ls%ls", static_cast<int>(baseLength), base, product, lastLevel);
    rebased[length] = L'\0';
    wcscpy(directory, rebased);
    return baseApplied;
}
