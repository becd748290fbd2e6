#include "target_spec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <shlobj.h>

#include "build_settings.h"
#include "environment.h"
#include "wide_path.h"

// 1023 units and the terminator: far beyond the longest known name.
static const size_t placeholderNameCapacity = 1024;
// Room for the folder queries (at least MAX_PATH) and formatted numbers.
static const size_t scratchCapacity = 1024;
static const size_t narrowNumberCapacity = 128;

static const wchar_t randomAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static const wchar_t decimalDigits[] = L"0123456789";

// The end of the text written so far, and the units from there to the end
// of the caller's buffer.
struct ExpansionOutput {
    wchar_t* position;
    size_t roomLeft;
};

// Appends value at the output position; aborts when it does not fit with
// its terminator.
static void insertValue(ExpansionOutput& out, const wchar_t* value) {
    copyWideBounded(out.position, value, out.roomLeft);
    size_t length = wcslen(out.position);
    out.position += length;
    out.roomLeft -= length;
}

// Takes over length units that a query or a nested expansion has already
// written at the output position.
static void acceptWritten(ExpansionOutput& out, size_t length) {
    out.position += length;
    out.roomLeft -= length;
}

// Cuts the inserted text at the output position back to length units.
static void keepWritten(ExpansionOutput& out, size_t length) {
    out.position[length] = 0;
    acceptWritten(out, length);
}

// Folders end without a backslash, whatever the query returned, so that the
// template's own separator is the only one; the whole output counts, so an
// empty value drops the backslash written before it.
static void applyFolderRule(wchar_t* start, ExpansionOutput& out) {
    while (out.position > start && out.position[-1] == L'\\') {
        --out.position;
        *out.position = 0;
        ++out.roomLeft;
    }
}

// Value of the named variable as a heap copy, or null when it has none.
static wchar_t* readVariable(const char* name) {
    wchar_t wideName[40] = L"";
    widenAscii(wideName, name, 40);
    return getEnvironmentCopy(wideName);
}

// An inherited per-run value becomes part of the directory from which a host
// run loads and runs code: anything but the shape that the launcher itself
// draws (minimumUnits to maximumUnits units, each one of allowed) could lead
// it elsewhere, so it stops the process instead.
static void requireDrawnShape(const wchar_t* value, size_t minimumUnits, size_t maximumUnits,
                              const wchar_t* allowed) {
    size_t length = wcslen(value);
    if (length < minimumUnits || length > maximumUnits) stopOnExceededBound();
    if (wcsspn(value, allowed) != length) stopOnExceededBound();
}

static void insertProcessId(ExpansionOutput& out) {
    wchar_t* parent = readVariable(variableParent);
    if (parent == nullptr) {
        char processId[narrowNumberCapacity];
        snprintf(processId, sizeof processId, "%ld", static_cast<long>(GetCurrentProcessId()));
        widenAscii(out.position, processId, out.roomLeft);
        acceptWritten(out, wcslen(out.position));
        return;
    }
    // Leading zeros pass unchanged; a sign or a blank, which the role
    // decision's number parsing accepts, does not, and neither does any digit
    // but 0 to 9: the C runtime's digit class takes fullwidth and other
    // digits, which its number parsing reads as another process id.
    if (wcsspn(parent, decimalDigits) != wcslen(parent)) stopOnExceededBound();
    insertValue(out, parent);
}

void encodeRandomPart(uint32_t seed, wchar_t* output) {
    unsigned char bytes[8];
    uint32_t s = seed;
    for (unsigned char& byte : bytes) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        byte = static_cast<unsigned char>(s & 0xFF);
    }
    // 64 bits in six-bit groups from the top of the first byte; the last
    // group holds the final four bits and two zero bits.
    size_t unit = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        bitCount += 8;
        while (bitCount >= 6) {
            bitCount -= 6;
            output[unit++] = randomAlphabet[(bits >> bitCount) & 0x3F];
        }
    }
    output[unit++] = randomAlphabet[(bits << (6 - bitCount)) & 0x3F];
    output[unit] = 0;
}

// Seeds from the performance counter, the address of a stack variable and
// the process id, so that two launchers started in the same instant differ.
static void drawRandomPart(wchar_t* output) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t c = static_cast<uint64_t>(counter.QuadPart);
    uint64_t address = reinterpret_cast<uintptr_t>(&counter);
    uint32_t m = static_cast<uint32_t>(c >> 32) ^ static_cast<uint32_t>(c) ^
                 static_cast<uint32_t>(address >> 32) ^ static_cast<uint32_t>(address);
    uint32_t s = m ^ static_cast<uint32_t>(GetCurrentProcessId());
    if (s == 0) s = 1;
    encodeRandomPart(s, output);
}

// The system time as a signed count of 100-nanosecond intervals since 1601.
static int64_t readSystemTime() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// {RANDOM}, {TIME_US} and {TIME}: the published value when there is one,
// else a freshly drawn one, published before it is inserted so that every
// later expansion, here or in a child, reads the same.

// Inserts the variable's inherited value, checked for the shape that the
// launcher draws (requireDrawnShape); false when the variable has none.
static bool insertInherited(ExpansionOutput& out, const char* variable, size_t minimumUnits, size_t maximumUnits,
                            const wchar_t* allowed) {
    wchar_t* inherited = readVariable(variable);
    if (inherited == nullptr) return false;
    requireDrawnShape(inherited, minimumUnits, maximumUnits, allowed);
    insertValue(out, inherited);
    return true;
}

static void insertDrawn(ExpansionOutput& out, const char* variable, const wchar_t* drawn) {
    setEnvironmentEverywhere(variable, drawn);
    insertValue(out, drawn);
}

static void insertRandom(ExpansionOutput& out) {
    if (insertInherited(out, variableRandom, randomPartUnits, randomPartUnits, randomAlphabet)) return;
    wchar_t drawn[randomPartUnits + 1];
    drawRandomPart(drawn);
    insertDrawn(out, variableRandom, drawn);
}

static void insertTimeMicroseconds(ExpansionOutput& out, wchar_t* scratch) {
    if (insertInherited(out, variableTimeUs, 6, 6, decimalDigits)) return;
    long microseconds = static_cast<long>((readSystemTime() / 10) % 1000000);
    _snwprintf(scratch, scratchCapacity, L"%06ld", microseconds);
    scratch[scratchCapacity - 1] = 0;
    insertDrawn(out, variableTimeUs, scratch);
}

static void insertStartTime(ExpansionOutput& out, wchar_t* scratch) {
    if (insertInherited(out, variableStart, 1, 20, decimalDigits)) return;
    _snwprintf(scratch, scratchCapacity, L"%lld", static_cast<long long>(readSystemTime()));
    scratch[scratchCapacity - 1] = 0;
    insertDrawn(out, variableStart, scratch);
}

// {TEMP} never fails: a temporary directory that cannot be had, or does not
// fit, gives the empty value.
static void insertTemporaryDirectory(wchar_t* start, ExpansionOutput& out) {
    DWORD room = out.roomLeft > MAXDWORD ? MAXDWORD : static_cast<DWORD>(out.roomLeft);
    DWORD length = GetTempPathW(room, out.position);
    // A result that does not fit may have been written cut short; the value
    // is then empty, as when the query fails.
    if (length == 0 || length >= room) {
        out.position[0] = 0;
        length = 0;
    }
    acceptWritten(out, length);
    applyFolderRule(start, out);
}

static bool insertShellFolder(wchar_t* start, ExpansionOutput& out, int folder, wchar_t* scratch) {
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, scratch) != S_OK) return false;
    insertValue(out, scratch);
    applyFolderRule(start, out);
    return true;
}

// Element 0 of the C runtime's argument vector: the program as it was
// started, not the module file name.
static void insertProgram(ExpansionOutput& out) {
    if (__argc < 1 || __wargv == nullptr || __wargv[0] == nullptr) stopOnExceededBound();
    insertValue(out, __wargv[0]);
}

static bool insertProgramBase(ExpansionOutput& out) {
    if (!expandTargetSpec(out.position, L"{PROGRAM}", out.roomLeft)) return false;
    size_t length = wcslen(out.position);
    if (length > 3 && _wcsicmp(out.position + length - 4, L".exe") == 0) length -= 4;
    keepWritten(out, length);
    return true;
}

static bool insertProgramDirectory(ExpansionOutput& out) {
    if (!expandTargetSpec(out.position, L"{PROGRAM}", out.roomLeft)) return false;
    wchar_t* lastBackslash = wcsrchr(out.position, L'\\');
    keepWritten(out, lastBackslash != nullptr ? static_cast<size_t>(lastBackslash - out.position)
                                              : wcslen(out.position));
    return true;
}

// Inserts the value of the placeholder name; false for an unknown name or a
// failed query.
static bool expandPlaceholder(wchar_t* start, ExpansionOutput& out, const wchar_t* name) {
    wchar_t scratch[scratchCapacity];
    if (_wcsicmp(name, L"TEMP") == 0) {
        insertTemporaryDirectory(start, out);
    } else if (_wcsicmp(name, L"PROGRAM") == 0) {
        insertProgram(out);
    } else if (_wcsicmp(name, L"PROGRAM_BASE") == 0) {
        return insertProgramBase(out);
    } else if (_wcsicmp(name, L"PROGRAM_DIR") == 0) {
        return insertProgramDirectory(out);
    } else if (_wcsicmp(name, L"PID") == 0) {
        insertProcessId(out);
    } else if (_wcsicmp(name, L"HOME") == 0) {
        return insertShellFolder(start, out, CSIDL_PROFILE, scratch);
    } else if (_wcsicmp(name, L"CACHE_DIR") == 0) {
        return insertShellFolder(start, out, CSIDL_LOCAL_APPDATA, scratch);
    } else if (_wcsicmp(name, L"PRODUCT") == 0) {
        insertValue(out, productName);
    } else if (_wcsicmp(name, L"VERSION") == 0 || _wcsicmp(name, L"FILE_VERSION") == 0 ||
               _wcsicmp(name, L"PRODUCT_VERSION") == 0) {
        insertValue(out, versionText);
    } else if (_wcsicmp(name, L"RANDOM") == 0) {
        insertRandom(out);
    } else if (_wcsicmp(name, L"TIME_US") == 0) {
        insertTimeMicroseconds(out, scratch);
    } else if (_wcsicmp(name, L"TIME") == 0) {
        insertStartTime(out, scratch);
    } else {
        return false;
    }
    return true;
}

bool expandTargetSpec(wchar_t* output, const wchar_t* templateText, size_t capacity) {
    output[0] = 0;
    ExpansionOutput out = {output, capacity};
    wchar_t placeholderName[placeholderNameCapacity];
    size_t nameLength = 0;
    bool collecting = false;
    // A name longer than the buffer can never be a known one; it is kept
    // only as far as the buffer goes and then fails as unknown.
    bool nameTooLong = false;
    for (const wchar_t* unit = templateText; *unit; ++unit) {
        if (*unit == L'{') {
            // A second opening brace drops what was collected.
            collecting = true;
            nameLength = 0;
            nameTooLong = false;
        } else if (*unit == L'}' && collecting) {
            collecting = false;
            placeholderName[nameLength] = 0;
            if (nameTooLong || !expandPlaceholder(output, out, placeholderName)) return false;
        } else if (collecting) {
            if (nameLength + 1 < placeholderNameCapacity) {
                placeholderName[nameLength++] = *unit;
            } else {
                nameTooLong = true;
            }
        } else {
            // Literal text, a closing brace outside a placeholder included.
            if (out.roomLeft < 2) return false;
            out.position[0] = *unit;
            out.position[1] = 0;
            acceptWritten(out, 1);
        }
    }
    // An unterminated name is dropped without a trace.
    return true;
}
