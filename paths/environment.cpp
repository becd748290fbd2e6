#include "environment.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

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
        HMODULE module = GetModuleHandleW(moduleName);
        if (module == nullptr) continue;
        PutEnvironmentFunction putEnvironment =
            reinterpret_cast<PutEnvironmentFunction>(reinterpret_cast<void*>(GetProcAddress(module, "_wputenv")));
        if (putEnvironment != nullptr) putEnvironment(runtimeString);
    }
}
