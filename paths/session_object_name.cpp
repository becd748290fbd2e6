#include "session_object_name.h"

#include <stdio.h>
#include <wchar.h>

void composeSessionObjectName(wchar_t* name, size_t capacity, const wchar_t* kind, const wchar_t* path) {
    // FNV-1a over the name in upper case.
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
        hash ^= static_cast<unsigned long long>(towupper(*unit));
        hash *= 1099511628211ull;
    }
    _snwprintf(name, capacity, L"Local\\tarqen-%ls-%016llx", kind, hash);
    name[capacity - 1] = L'\0';
}
