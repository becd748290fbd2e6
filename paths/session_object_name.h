// Names of the session's named objects (events, mutexes) that stand for a
// directory, so that every start of the session that means the same
// directory finds the same object: "Local\tarqen-<kind>-" and 16 hex digits
// of sessionObjectHash over the directory's path.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Enough for "Local\tarqen-<kind>-" and 16 hex digits, kind a short word.
const size_t sessionObjectNameCapacity = 64;

// FNV-1a over path in upper case, as the system compares names. Always
// inlined, so that each caller's code is that of the loop written out in it.
__attribute__((always_inline)) inline unsigned long long sessionObjectHash(const wchar_t* path) {
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
        hash ^= static_cast<unsigned long long>(towupper(*unit));
        hash *= 1099511628211ull;
    }
    return hash;
}
