#include "environment.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <winternl.h>

#include "image_settings.h"
#include "wide_path.h"

const char* const variableParent = "TARQEN_ONEFILE_PARENT";
const char* const variableStart = "TARQEN_ONEFILE_START";
const char* const variableTimeUs = "TARQEN_ONEFILE_TIME_US";
const char* const variableRandom = "TARQEN_ONEFILE_RANDOM";
const char* const variableDirectory = "TARQEN_ONEFILE_DIRECTORY";
const char* const variableArgv0 = "TARQEN_ORIGINAL_ARGV0";

// Bounds of a widened variable name: the process environment's calls get at
// most 39 characters, the runtime strings at most 63.
static const size_t environmentNameCapacity = 40;
static const size_t runtimeNameCapacity = 64;

// The longest value a variable can hold, and its terminator.
static const DWORD environmentValueCapacity = 32768;

// C runtimes that an application DLL may bring along, each with its own copy
// of the environment taken at its start: every change must reach each one
// that is loaded, or the application reads stale coordination values.
static const wchar_t* const runtimeModules[] = {
    L"ucrtbase.dll", L"msvcrt.dll", L"msvcr80.dll", L"msvcr90.dll",
    L"msvcr100.dll", L"msvcr110.dll", L"msvcr120.dll",
};

typedef int(__cdecl* PutEnvironmentFunction)(const wchar_t*);
typedef LONG(NTAPI* LoaderLockFunction)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
typedef LONG(NTAPI* LoaderUnlockFunction)(ULONG flags, ULONG_PTR cookie);

// The loaded module whose file name (behind its last backslash) is name, in
// any letter case; null when none is. A name that is not loaded costs
// GetModuleHandleW a search of the DLL path under Wine, with an open and a
// mapping of every file of that name it finds: five runtimes missing, at
// every variable set, made up most of the time a start from the cache took
// beyond the installed application's. The loader's own list is read under
// its lock instead (ntdll, reached at run time), which asks nothing of the
// file system; without the lock's calls the list is not read and the
// system's search decides.
static HMODULE loadedModuleNamed(const wchar_t* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    LoaderLockFunction lock = reinterpret_cast<LoaderLockFunction>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "LdrLockLoaderLock") : nullptr));
    LoaderUnlockFunction unlock = reinterpret_cast<LoaderUnlockFunction>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "LdrUnlockLoaderLock") : nullptr));
    ULONG_PTR cookie = 0;
    if (lock == nullptr || unlock == nullptr || lock(0, nullptr, &cookie) != 0) return GetModuleHandleW(name);
    HMODULE found = nullptr;
    // The process block's address from the thread block (x64: gs:0x60);
    // NtCurrentTeb's inline read draws a false bounds warning from GCC.
    PEB* process = nullptr;
    __asm__("movq %%gs:0x60, %0" : "=r"(process));
    LIST_ENTRY* head = &process->Ldr->InMemoryOrderModuleList;
    for (LIST_ENTRY* link = head->Flink; link != head && found == nullptr; link = link->Flink) {
        LDR_DATA_TABLE_ENTRY* module = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        const UNICODE_STRING& path = module->FullDllName;
        size_t units = path.Length / sizeof(wchar_t), start = units;
        while (start > 0 && path.Buffer[start - 1] != L'\\') --start;
        size_t nameUnits = wcslen(name);
        if (units - start == nameUnits && _wcsnicmp(path.Buffer + start, name, nameUnits) == 0) {
            found = static_cast<HMODULE>(module->DllBase);
        }
    }
    unlock(0, cookie);
    return found;
}

// Length of the text in dest; aborts when its terminator lies beyond the
// capacity.
static size_t boundedTextLength(const wchar_t* dest, size_t capacity) {
    size_t length = 0;
    while (length < capacity && dest[length] != 0) ++length;
    if (length >= capacity) stopOnExceededBound();
    return length;
}

void widenAscii(wchar_t* dest, const char* src, size_t capacity) {
    size_t length = boundedTextLength(dest, capacity);
    for (; *src; ++src) {
        char single[2] = {*src, 0};
        wchar_t converted[2] = {0, 0};
        if (mbstowcs(converted, single, 2) != 1) stopOnExceededBound();
        if (capacity - length < 2) stopOnExceededBound();
        dest[length++] = converted[0];
        dest[length] = 0;
    }
}

void copyWideBounded(wchar_t* dest, const wchar_t* src, size_t capacity) {
    if (src == nullptr) stopOnExceededBound();
    size_t length = boundedTextLength(dest, capacity);
    for (; *src; ++src) {
        if (capacity - length < 2) stopOnExceededBound();
        dest[length++] = *src;
    }
    dest[length] = 0;
}

wchar_t* getEnvironmentCopy(const wchar_t* name) {
    static wchar_t value[environmentValueCapacity];
    DWORD length = GetEnvironmentVariableW(name, value, environmentValueCapacity);
    if (length == 0 || length >= environmentValueCapacity) return nullptr;
    return _wcsdup(value);
}

void setEnvironmentEverywhere(const char* name, const wchar_t* value) {
    wchar_t wideName[environmentNameCapacity] = L"";
    widenAscii(wideName, name, environmentNameCapacity);
    SetEnvironmentVariableW(wideName, value);
    propagateToRuntimes(name, value);
}

void unsetEnvironmentEverywhere(const char* name) {
    wchar_t wideName[environmentNameCapacity] = L"";
    widenAscii(wideName, name, environmentNameCapacity);
    SetEnvironmentVariableW(wideName, nullptr);
    // "NAME=" with nothing behind the equals sign is a removal to _wputenv.
    propagateToRuntimes(name, L"");
}

void propagateToRuntimes(const char* name, const wchar_t* value) {
    wchar_t wideName[runtimeNameCapacity] = L"";
    widenAscii(wideName, name, runtimeNameCapacity);
    size_t nameLength = wcslen(wideName);
    size_t valueLength = wcslen(value);
    // Runtimes keep the pointer they are given in their table, so the string
    // is never released; one block serves every runtime.
    wchar_t* runtimeString = static_cast<wchar_t*>(malloc((nameLength + valueLength + 2) * sizeof(wchar_t)));
    if (runtimeString == nullptr) stopOnExceededBound();
    memcpy(runtimeString, wideName, nameLength * sizeof(wchar_t));
    runtimeString[nameLength] = L'=';
    memcpy(runtimeString + nameLength + 1, value, (valueLength + 1) * sizeof(wchar_t));
    _wputenv(runtimeString);
    for (const wchar_t* moduleName : runtimeModules) {
        // A start of a cache image runs in the measure of the installed
        // application; any other start keeps the system's own lookup.
        HMODULE module = imageKeepsCache() ? loadedModuleNamed(moduleName) : GetModuleHandleW(moduleName);
        if (module == nullptr) continue;
        PutEnvironmentFunction putEnvironment =
            reinterpret_cast<PutEnvironmentFunction>(reinterpret_cast<void*>(GetProcAddress(module, "_wputenv")));
        if (putEnvironment != nullptr) putEnvironment(runtimeString);
    }
}
