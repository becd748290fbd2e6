#include "stale_directories.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "directories.h"
#include "image_settings.h"
#include "own_path.h"
#include "target_spec_grammar.h"
#include "wide_path.h"

// One piece of a run directory's name: literal text (a range of
// NamePattern::literals) or one per-run value in its shape.
struct NamePart {
    bool literal;
    PlaceholderValue value;
    size_t offset;
    size_t length;
};

// A name of the file system has at most 255 units; a template whose last
// component needs more pieces than this is not one a start could use.
const size_t componentCapacity = 256;
const size_t namePartCapacity = 32;

// The last component of the target spec as a sequence of parts. usable is
// cleared by anything whose value a later start could give differently, or
// that could hold a separator: such a component is not swept.
struct NamePattern {
    NamePart parts[namePartCapacity];
    size_t partCount;
    wchar_t literals[componentCapacity];
    size_t literalLength;
    bool holdsProcessId;
    bool usable;
};

// Main flow only, like the whole sweep; filled and read within one call.
static NamePattern namePattern;
static WidePath parentPath;
// The pattern with every per-run value as "*", a "*" at its end.
static wchar_t listingMask[componentCapacity + namePartCapacity + 1];
static ListingBatch listing;
static ListedEntry listed;
static wchar_t ownerImage[ownPathCapacity];

// A directory's creation time can read earlier than its true moment by the
// file system's granularity (two seconds on FAT), so an owner counts as
// started after its directory only beyond that; within it the times cannot
// tell.
const uint64_t creationToleranceUnits = 2ull * 10000000ull;

// A directory that the sweep has taken out of the names a start produces:
// the run directory's name, this marker and the sweeping process's id. Two
// sweeps, or an owner alive after all, never meet on that name; one that a
// sweep could not finish is removed by a later one.
static const wchar_t sweptMarker[] = L".swept-";
const size_t sweptMarkerUnits = 7;

// A listed name, the marker and a process id's digits (at most 10); main
// flow only, like the rest of the sweep.
static wchar_t sweptName[listedNameCapacity + sweptMarkerUnits + 10];

static bool isAsciiDigit(wchar_t unit) {
    return unit >= L'0' && unit <= L'9';
}

static bool isSeparator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

// Units that a listing pattern would read as wildcards, or that no name holds.
static bool isWildcardUnit(wchar_t unit) {
    return unit == L'*' || unit == L'?' || unit == L'<' || unit == L'>' || unit == L'"';
}

static void startComponent(NamePattern& pattern) {
    pattern.partCount = 0;
    pattern.literalLength = 0;
    pattern.holdsProcessId = false;
    pattern.usable = true;
}

static void addPart(NamePattern& pattern, bool literal, PlaceholderValue value, size_t offset, size_t length) {
    if (pattern.partCount == namePartCapacity) {
        pattern.usable = false;
        return;
    }
    pattern.parts[pattern.partCount++] = {literal, value, offset, length};
}

// Literal text of the component: the template's own units, or a build-time
// value. A separator in a value would split the component: not swept.
static void addLiteral(NamePattern& pattern, const wchar_t* text, size_t length) {
    if (!pattern.usable || length == 0) return;
    if (length >= componentCapacity - pattern.literalLength) {
        pattern.usable = false;
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        if (isSeparator(text[i]) || isWildcardUnit(text[i])) pattern.usable = false;
    }
    memcpy(pattern.literals + pattern.literalLength, text, length * sizeof(wchar_t));
    NamePart* last = pattern.partCount > 0 ? &pattern.parts[pattern.partCount - 1] : nullptr;
    if (last != nullptr && last->literal) {
        last->length += length;
    } else {
        addPart(pattern, true, valueProduct, pattern.literalLength, length);
    }
    pattern.literalLength += length;
}

// The placeholders whose values every start of this executable draws in one
// shape (the per-run ones) or has fixed at build time. Folders and the
// program's name vary with the user and the way of starting, and an unknown
// name fails the expansion: a component holding one is not swept.
static void addPlaceholder(NamePattern& pattern, const Placeholder* placeholder) {
    if (placeholder == nullptr || placeholder->kind == placeholderPath) {
        pattern.usable = false;
    } else if (placeholder->kind == placeholderPerRun) {
        addPart(pattern, false, placeholder->value, 0, 0);
        if (placeholder->value == valueProcessId) pattern.holdsProcessId = true;
    } else if (placeholder->value == valueProduct) {
        addLiteral(pattern, imageProductName(), wcslen(imageProductName()));
    } else {
        addLiteral(pattern, imageVersionText(), wcslen(imageVersionText()));
    }
}

// A number written without leading zeros ends where the first non-digit
// follows, so the part after it must be the end or literal text that does
// not begin with a digit: then every name has at most one reading.
static bool readsOneWay(const NamePattern& pattern) {
    for (size_t i = 0; i + 1 < pattern.partCount; ++i) {
        const NamePart& part = pattern.parts[i];
        if (part.literal || !placeholderFor(part.value).shape.noLeadingZero) continue;
        const NamePart& next = pattern.parts[i + 1];
        if (!next.literal || isAsciiDigit(pattern.literals[next.offset])) return false;
    }
    return true;
}

// Reads the last component of the template with the expansion's own
// grammar. Separators outside a name start the component afresh. True when
// the component can be swept.
static bool readNamePattern(NamePattern& pattern, const wchar_t* templateText) {
    startComponent(pattern);
    size_t length = wcslen(templateText);
    size_t at = 0;
    SpecToken token;
    while (nextSpecToken(templateText, length, at, token)) {
        const wchar_t* text = templateText + token.start;
        if (token.kind == specTokenPlaceholder) {
            addPlaceholder(pattern, findPlaceholder(text, token.length));
            continue;
        }
        for (size_t i = 0; i < token.length; ++i) {
            if (isSeparator(text[i])) startComponent(pattern);
            else addLiteral(pattern, text + i, 1);
        }
    }
    return pattern.usable && pattern.holdsProcessId && readsOneWay(pattern);
}

// Matches the units of name from at against a number in shape, without a
// leading zero, as "%ld" and "%lld" write them; the run ends at the first
// non-digit. Gives its value; false beyond 64 bits.
static bool matchDigitRun(const wchar_t* name, size_t length, size_t& at, const ValueShape& shape, uint64_t& value) {
    size_t digits = 0;
    while (at + digits < length && isAsciiDigit(name[at + digits])) ++digits;
    if (digits == 0 || !fitsShape(shape, name + at, digits) || name[at] == L'0') return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        uint64_t digit = static_cast<uint64_t>(name[at + i] - L'0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    at += digits;
    return true;
}

// Matches a value of fixed length in shape.
static bool matchFixedRun(const wchar_t* name, size_t length, size_t& at, const ValueShape& shape) {
    size_t count = shape.maximumUnits;
    if (length - at < count || !fitsShape(shape, name + at, count)) return false;
    at += count;
    return true;
}

static bool matchPart(const NamePattern& pattern, const NamePart& part, const wchar_t* name, size_t length,
                      size_t& at, uint64_t& processId) {
    if (part.literal) {
        if (length - at < part.length) return false;
        if (wmemcmp(name + at, pattern.literals + part.offset, part.length) != 0) return false;
        at += part.length;
        return true;
    }
    const ValueShape& shape = placeholderFor(part.value).shape;
    if (!shape.noLeadingZero) return matchFixedRun(name, length, at, shape);
    uint64_t value = 0;
    if (!matchDigitRun(name, length, at, shape, value)) return false;
    if (part.value != valueProcessId) return true;
    if (value > MAXDWORD) return false;
    // Every process id of one name is the same expansion.
    if (processId != 0 && value != processId) return false;
    processId = value;
    return true;
}

// True when the length units of name are exactly what the pattern gives,
// each per-run value in its own shape; ownerId is then the process id.
static bool matchRunDirectoryName(const NamePattern& pattern, const wchar_t* name, size_t length, DWORD& ownerId) {
    size_t at = 0;
    uint64_t processId = 0;
    for (size_t i = 0; i < pattern.partCount; ++i) {
        if (!matchPart(pattern, pattern.parts[i], name, length, at, processId)) return false;
    }
    if (at != length) return false;
    ownerId = static_cast<DWORD>(processId);
    return true;
}

// A run directory's name, the marker and a process id's digits: what a
// sweep renamed and then could not remove completely.
static bool isSweptName(const NamePattern& pattern, const wchar_t* name, size_t length) {
    size_t digits = 0;
    while (digits < length && isAsciiDigit(name[length - 1 - digits])) ++digits;
    const ValueShape& processId = placeholderFor(valueProcessId).shape;
    if (digits == 0 || digits > processId.maximumUnits || length - digits < sweptMarkerUnits) return false;
    size_t marker = length - digits - sweptMarkerUnits;
    if (wmemcmp(name + marker, sweptMarker, sweptMarkerUnits) != 0) return false;
    DWORD ownerId = 0;
    return matchRunDirectoryName(pattern, name, marker, ownerId);
}

static uint64_t unitsOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

static bool hasEnded(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// How the owner's start lies against the directory's creation. A process id
// names one living process at a time, and a launcher makes its directory
// after it starts: a process that started no later than the directory is its
// maker, whatever its image; one that started later got the id afterwards.
enum StartOrder { startedBefore, startedAfter, startUnclear };

// directory: the creation time of the directory, in FILETIME units.
static StartOrder startOrderOf(HANDLE process, uint64_t directory) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return startUnclear;
    uint64_t start = unitsOf(created);
    if (directory == 0 || start == 0) return startUnclear;
    if (start <= directory) return startedBefore;
    if (start > directory + creationToleranceUnits) return startedAfter;
    return startUnclear;
}

// The image compared as the role decision compares its parent's: final path,
// short directory part, exact text. An image that cannot be read tells
// nothing.
static bool runsAnotherImage(HANDLE process) {
    ownerImage[0] = 0;
    if (K32GetModuleFileNameExW(process, nullptr, ownerImage, ownPathCapacity) == 0) return false;
    ownerImage[ownPathCapacity - 1] = 0;
    resolveFinalPath(ownerImage, ownerImage, ownPathCapacity);
    shortenDirectoryPart(ownerImage, ownPathCapacity);
    return wcscmp(ownerImage, getOwnExecutablePath(true)) != 0;
}

// True only when the owner is shown to be gone: no such process, a process
// that has ended, or one that started after the directory was made (its id
// was given again). Where the times cannot tell (unknown, or within the file
// system's granularity), a process of another image is no owner either. A
// process that started before the directory stays its owner even with
// another image: a launcher of another executable with the same target spec
// (a second copy, another version) is running from it. A process that cannot
// be opened for another reason than "no such process" (access denied)
// counts as alive, and so does anything that cannot be told.
static bool ownerIsGone(DWORD ownerId, uint64_t directoryCreated) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, ownerId);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool gone = hasEnded(process);
    if (!gone) {
        StartOrder order = startOrderOf(process, directoryCreated);
        gone = order == startedAfter || (order == startUnclear && runsAnotherImage(process));
    }
    CloseHandle(process);
    return gone;
}

// sweptName := the listed name, the marker and our own process id; false
// when it would be a name that a start produces.
static bool composeSweptName(const NamePattern& pattern, const wchar_t* name) {
    _snwprintf(sweptName, sizeof sweptName / sizeof sweptName[0], L"%ls%ls%lu", name, sweptMarker,
               static_cast<unsigned long>(GetCurrentProcessId()));
    sweptName[sizeof sweptName / sizeof sweptName[0] - 1] = 0;
    DWORD ownerId = 0;
    return !matchRunDirectoryName(pattern, sweptName, wcslen(sweptName), ownerId);
}

// One entry of the listing. Only directories (links are never followed or
// removed here), only run directories whose owner is gone, or what an
// earlier sweep left. What is decided on is the entry that the listing gave:
// it is opened relative to the parent, checked to be that directory and no
// link, and from then on renamed and removed through its handle alone. A
// stale one is first renamed out of the names a start produces, so that no
// other start and no owner alive after all works on it while it goes; a
// directory that cannot be renamed is in use and stays.
static void sweepEntry(const NamePattern& pattern, HANDLE parent, const ListedEntry& entry) {
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    size_t nameLength = wcslen(entry.name);
    if (isSweptName(pattern, entry.name, nameLength)) {
        HANDLE directory = openListedDirectory(parent, entry);
        if (directory != nullptr) removeOpenedDirectoryTree(directory);
        return;
    }
    DWORD ownerId = 0;
    if (!matchRunDirectoryName(pattern, entry.name, nameLength, ownerId)) return;
    if (!ownerIsGone(ownerId, entry.creationTime)) return;
    if (!composeSweptName(pattern, entry.name)) return;
    HANDLE directory = openListedDirectory(parent, entry);
    if (directory == nullptr) return;
    HANDLE swept = renameWithinParent(directory, parent, sweptName);
    if (swept == nullptr) {
        CloseHandle(directory);
        return;
    }
    removeOpenedDirectoryTree(swept);
}

// listingMask := the pattern with every per-run value as "*", ending in "*"
// so that swept names are listed too. The listing then brings only near
// candidates, whatever else the parent holds; every name is still matched
// in full.
static void composeListingMask(const NamePattern& pattern) {
    size_t length = 0;
    for (size_t i = 0; i < pattern.partCount; ++i) {
        const NamePart& part = pattern.parts[i];
        if (part.literal) {
            wmemcpy(listingMask + length, pattern.literals + part.offset, part.length);
            length += part.length;
        } else if (length == 0 || listingMask[length - 1] != L'*') {
            listingMask[length++] = L'*';
        }
    }
    if (length == 0 || listingMask[length - 1] != L'*') listingMask[length++] = L'*';
    listingMask[length] = 0;
}

void sweepStaleDirectories(const wchar_t* targetDirectory, const wchar_t* targetSpec) {
    DWORD started = GetTickCount();
    NamePattern& pattern = namePattern;
    if (!readNamePattern(pattern, targetSpec)) return;
    const wchar_t* lastBackslash = wcsrchr(targetDirectory, L'\\');
    if (lastBackslash == nullptr || lastBackslash == targetDirectory) return;
    // Our own directory must read as the pattern reads names: otherwise the
    // expansion or the absolute form has changed the component, and the
    // pattern does not describe what the starts make.
    const wchar_t* ownName = lastBackslash + 1;
    DWORD ownerId = 0;
    if (!matchRunDirectoryName(pattern, ownName, wcslen(ownName), ownerId)) return;
    size_t parentLength = static_cast<size_t>(lastBackslash - targetDirectory);
    wmemcpy(parentPath, targetDirectory, parentLength);
    parentPath[parentLength] = 0;
    composeListingMask(pattern);
    HANDLE parent = openDirectoryForListing(parentPath);
    if (parent == nullptr) return;
    size_t looked = 0;
    startListingBatch(listing);
    while (nextBatchedEntry(parent, listingMask, listing, listed) == listedEntry) {
        // Unsigned difference: right across the wrap of the tick count.
        if (++looked > sweepEntryLimit || GetTickCount() - started >= sweepTimeLimitMilliseconds) break;
        sweepEntry(pattern, parent, listed);
    }
    CloseHandle(parent);
}
