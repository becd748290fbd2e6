// Environment variables through which a launcher run and its host run
// coordinate, and the string helpers that build wide text in fixed buffers.
// Every change reaches the process environment and each loaded C runtime.
#pragma once

#include <stddef.h>

extern const char* const variableParent;     // TARQEN_ONEFILE_PARENT
extern const char* const variableStart;      // TARQEN_ONEFILE_START
extern const char* const variableTimeUs;     // TARQEN_ONEFILE_TIME_US
extern const char* const variableRandom;     // TARQEN_ONEFILE_RANDOM
extern const char* const variableDirectory;  // TARQEN_ONEFILE_DIRECTORY
extern const char* const variableArgv0;      // TARQEN_ORIGINAL_ARGV0

// Appends the ASCII text src to the wide text in dest, which holds capacity
// units from its start. Aborts when a byte does not convert to exactly one
// character or the text and its terminator do not fit.
void widenAscii(wchar_t* dest, const char* src, size_t capacity);

// Appends src to the wide text in dest (capacity units from its start).
// Aborts on a null src or when the result and its terminator do not fit.
void copyWideBounded(wchar_t* dest, const wchar_t* src, size_t capacity);

// Heap copy of the variable's value, owned by the caller; null when the
// variable is unset, empty, longer than 32767 units or cannot be copied.
wchar_t* getEnvironmentCopy(const wchar_t* name);

// Sets name (at most 39 characters) to value in the process environment and
// in every loaded C runtime.
void setEnvironmentEverywhere(const char* name, const wchar_t* value);

// Removes name (at most 39 characters) from the process environment and from
// every loaded C runtime.
void unsetEnvironmentEverywhere(const char* name);

// Hands "name=value" (name at most 63 characters) to the launcher's own C
// runtime, then to each loaded module of the runtime list, in its order.
void propagateToRuntimes(const char* name, const wchar_t* value);
