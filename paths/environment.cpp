#include "environment.h"

const char* const variableParent = "TARQEN_ONEFILE_PARENT";
const char* const variableStart = "TARQEN_ONEFILE_START";
const char* const variableTimeUs = "TARQEN_ONEFILE_TIME_US";
const char* const variableRandom = "TARQEN_ONEFILE_RANDOM";
const char* const variableDirectory = "TARQEN_ONEFILE_DIRECTORY";
const char* const variableArgv0 = "TARQEN_ORIGINAL_ARGV0";

// Not yet: the environment is left as it is.
void widenAscii(wchar_t* dest, const char* src, size_t) {
    while (*dest) ++dest;
    while (*src) *dest++ = static_cast<wchar_t>(*src++);
    *dest = 0;
}
void copyWideBounded(wchar_t* dest, const wchar_t* src, size_t) {
    while (*dest) ++dest;
    while (*src) *dest++ = *src++;
    *dest = 0;
}
wchar_t* getEnvironmentCopy(const wchar_t*) {
    return nullptr;
}
void setEnvironmentEverywhere(const char*, const wchar_t*) {}
void unsetEnvironmentEverywhere(const char*) {}
void propagateToRuntimes(const char*, const wchar_t*) {}
