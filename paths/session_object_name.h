// Names of the session's named objects (events, mutexes) that stand for a
// directory, so that every start of the session that means the same
// directory finds the same object.
#pragma once

#include <stddef.h>

// Enough for "Local\tarqen-<kind>-" and 16 hex digits, kind a short word.
const size_t sessionObjectNameCapacity = 64;

// "Local\tarqen-<kind>-<hash>", the hash over path in upper case, as the
// system compares names; cut to capacity units.
void composeSessionObjectName(wchar_t* name, size_t capacity, const wchar_t* kind, const wchar_t* path);
