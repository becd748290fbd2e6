#include "target_spec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <shlobj.h>

#include "environment.h"
#include "image_settings.h"
#include "own_path.h"
#include "target_spec_grammar.h"
#include "wide_path.h"

// Room for the folder queries (at least MAX_PATH) and formatted numbers.
static const size_t scratchCapacity = 1024;
static const size_t narrowNumberCapacity = 128;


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
// draws (its length and alphabet) could lead it elsewhere, so it stops the
// process instead.
static void requireDrawnShape(const wchar_t* value, const ValueShape& shape) {
    if (!fitsShape(shape, value, wcslen(value))) stopOnExceededBound();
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
    const char* digits = placeholderFor(valueProcessId).shape.alphabet;
    for (const wchar_t* unit = parent; *unit; ++unit) {
        if (!inAlphabet(digits, *unit)) stopOnExceededBound();
    }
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
            output[unit++] = static_cast<wchar_t>(randomPartAlphabet[(bits >> bitCount) & 0x3F]);
        }
    }
    output[unit++] = static_cast<wchar_t>(randomPartAlphabet[(bits << (6 - bitCount)) & 0x3F]);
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

// The random part and the two times: the published value when there is one,
// else a freshly drawn one, published before it is inserted so that every
// later expansion, here or in a child, reads the same.

// Inserts the variable's inherited value, checked for the shape that the
// launcher draws for value (requireDrawnShape); false when the variable has
// none.
static bool insertInherited(ExpansionOutput& out, const char* variable, PlaceholderValue value) {
    wchar_t* inherited = readVariable(variable);
    if (inherited == nullptr) return false;
    requireDrawnShape(inherited, placeholderFor(value).shape);
    insertValue(out, inherited);
    return true;
}

static void insertDrawn(ExpansionOutput& out, const char* variable, const wchar_t* drawn) {
    setEnvironmentEverywhere(variable, drawn);
    insertValue(out, drawn);
}

static void insertRandom(ExpansionOutput& out) {
    if (insertInherited(out, variableRandom, valueRandom)) return;
    wchar_t drawn[randomPartUnits + 1];
    drawRandomPart(drawn);
    insertDrawn(out, variableRandom, drawn);
}

static void insertTimeMicroseconds(ExpansionOutput& out, wchar_t* scratch) {
    if (insertInherited(out, variableTimeUs, valueTimeMicroseconds)) return;
    long microseconds = static_cast<long>((readSystemTime() / 10) % 1000000);
    _snwprintf(scratch, scratchCapacity, L"%06ld", microseconds);
    scratch[scratchCapacity - 1] = 0;
    insertDrawn(out, variableTimeUs, scratch);
}

static void insertStartTime(ExpansionOutput& out, wchar_t* scratch) {
    if (insertInherited(out, variableStart, valueStartTime)) return;
    _snwprintf(scratch, scratchCapacity, L"%lld", static_cast<long long>(readSystemTime()));
    scratch[scratchCapacity - 1] = 0;
    insertDrawn(out, variableStart, scratch);
}

// True when path names its place without a current directory or a current
// drive to complete it: a drive letter, a colon and a separator, or two
// separators at the start (the network forms and the \\?\ and \\.\ forms).
// "tmp", "\tmp" and "C:tmp" are relative.
static bool isFullyQualified(const wchar_t* path) {
    bool firstIsSeparator = path[0] == L'\\' || path[0] == L'/';
    if (firstIsSeparator) return path[1] == L'\\' || path[1] == L'/';
    bool driveLetter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return driveLetter && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// A folder or the program's path is where the target directory begins. One
// that is empty or relative would be completed by whatever the current
// directory or drive of the start is, and one cut to fit would be another
// folder: either way the extraction would go elsewhere, so the expansion
// fails instead. Takes over the length units that a query wrote at the
// output position when they are a whole, fully qualified path; otherwise
// writes the terminator back there and returns false.
static bool acceptPathValue(ExpansionOutput& out, size_t length) {
    if (length == 0 || !isFullyQualified(out.position)) {
        out.position[0] = 0;
        return false;
    }
    acceptWritten(out, length);
    return true;
}

// The variables from which GetTempPathW takes the temporary folder, in its
// order (one set to the empty text counts as unset); after them it takes the
// Windows directory.
static const wchar_t* const temporaryFolderVariables[] = {L"TMP", L"TEMP", L"USERPROFILE"};

// GetTempPathW completes a relative value with the current directory, so its
// result cannot show that the value was relative: the variable it came from
// is looked at instead. False when that one holds a relative path or one
// longer than the query takes.
static bool temporaryFolderSourceIsQualified(wchar_t* scratch) {
    for (const wchar_t* name : temporaryFolderVariables) {
        DWORD length = GetEnvironmentVariableW(name, scratch, scratchCapacity);
        if (length == 0) continue;
        return length < scratchCapacity && isFullyQualified(scratch);
    }
    return true;
}

// The system's temporary folder, written by the query straight into the
// output. A folder that cannot be had (the query gives nothing, as for a
// value longer than it takes), a relative one, or one that does not fit the
// room left makes the expansion fail (acceptPathValue).
static bool insertTemporaryDirectory(wchar_t* start, ExpansionOutput& out, wchar_t* scratch) {
    if (!temporaryFolderSourceIsQualified(scratch)) return false;
    DWORD room = out.roomLeft > MAXDWORD ? MAXDWORD : static_cast<DWORD>(out.roomLeft);
    DWORD length = GetTempPathW(room, out.position);
    // A result that does not fit may have been written cut short.
    if (length >= room) length = 0;
    if (!acceptPathValue(out, length)) return false;
    applyFolderRule(start, out);
    return true;
}

// A known folder of the user's; false when the query fails or gives a path
// that cannot begin a target directory (acceptPathValue), or one that does
// not fit the room left.
static bool insertShellFolder(wchar_t* start, ExpansionOutput& out, int folder, wchar_t* scratch) {
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, scratch) != S_OK) return false;
    size_t length = wcslen(scratch);
    if (length >= out.roomLeft) return false;
    wmemcpy(out.position, scratch, length + 1);
    if (!acceptPathValue(out, length)) return false;
    applyFolderRule(start, out);
    return true;
}

// The executable's own module path, whatever name the user started it by
// (argv[0] may be a bare name, typed in its folder or found along PATH), so
// that both roles arrive at the same directory; false when it cannot be
// had whole (acceptPathValue).
static bool insertProgram(ExpansionOutput& out) {
    return acceptPathValue(out, writeOwnModuleFileName(out.position, out.roomLeft));
}

// The program's path without a final ".exe" in any case.
static bool insertProgramBase(ExpansionOutput& out) {
    wchar_t* value = out.position;
    if (!insertProgram(out)) return false;
    size_t length = static_cast<size_t>(out.position - value);
    if (length > 3 && _wcsicmp(value + length - 4, L".exe") == 0) out.position[-4] = 0;
    out.roomLeft += length;
    out.position = value;
    keepWritten(out, wcslen(value));
    return true;
}

// The program's path up to its last backslash.
static bool insertProgramDirectory(ExpansionOutput& out) {
    wchar_t* value = out.position;
    if (!insertProgram(out)) return false;
    out.roomLeft += static_cast<size_t>(out.position - value);
    out.position = value;
    wchar_t* lastBackslash = wcsrchr(value, L'\\');
    keepWritten(out, lastBackslash != nullptr ? static_cast<size_t>(lastBackslash - value) : wcslen(value));
    return true;
}

// Inserts the value of a known placeholder; false for a folder or program
// path that cannot be had or cannot begin a target directory.
static bool expandPlaceholder(wchar_t* start, ExpansionOutput& out, PlaceholderValue value) {
    wchar_t scratch[scratchCapacity];
    switch (value) {
    case valueTemporaryFolder: return insertTemporaryDirectory(start, out, scratch);
    case valueHomeFolder: return insertShellFolder(start, out, CSIDL_PROFILE, scratch);
    case valueCacheFolder: return insertShellFolder(start, out, CSIDL_LOCAL_APPDATA, scratch);
    case valueProgram: return insertProgram(out);
    case valueProgramBase: return insertProgramBase(out);
    case valueProgramDirectory: return insertProgramDirectory(out);
    case valueProduct: insertValue(out, imageProductName()); return true;
    case valueVersion: insertValue(out, imageVersionText()); return true;
    case valueContentId:
        if (contentIdText[0] == 0) return false;
        insertValue(out, contentIdText);
        return true;
    case valueProcessId: insertProcessId(out); return true;
    case valueTimeMicroseconds: insertTimeMicroseconds(out, scratch); return true;
    case valueRandom: insertRandom(out); return true;
    case valueStartTime: insertStartTime(out, scratch); return true;
    }
    return false;
}

wchar_t contentIdText[contentIdUnits + 1];

bool expandTargetSpec(wchar_t* output, const wchar_t* templateText, size_t capacity) {
    output[0] = 0;
    ExpansionOutput out = {output, capacity};
    size_t length = wcslen(templateText);
    size_t at = 0;
    SpecToken token;
    while (nextSpecToken(templateText, length, at, token)) {
        if (token.kind == specTokenPlaceholder) {
            const Placeholder* placeholder = findPlaceholder(templateText + token.start, token.length);
            if (placeholder == nullptr || !expandPlaceholder(output, out, placeholder->value)) return false;
            continue;
        }
        for (size_t i = 0; i < token.length; ++i) {
            if (out.roomLeft < 2) return false;
            out.position[0] = templateText[token.start + i];
            out.position[1] = 0;
            acceptWritten(out, 1);
        }
    }
    return true;
}
