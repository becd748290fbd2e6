// The rules for the names of the file table: what Windows stores unchanged
// and what cannot lead out of the target directory. One set of rules for
// both sides: the launcher checks every name of a table before it writes a
// file, the packer checks every level of the folder it packs. Plain C++ on
// UTF-16 units, no platform header, so that both builds compile this file.
#pragma once

#include <stddef.h>

enum NameFault {
    nameFaultNone,
    // An empty name or level: a leading, trailing or doubled backslash.
    nameFaultEmptyComponent,
    // A level that is "." or "..".
    nameFaultDotComponent,
    // A backslash inside one level (only a whole name has separators).
    nameFaultBackslash,
    // A unit below 0x20.
    nameFaultControlUnit,
    // One of / : * ? " < > |.
    nameFaultReservedCharacter,
    // Windows drops a trailing dot or blank of a level.
    nameFaultTrailingDot,
    nameFaultTrailingBlank,
    // A device name, with or without an extension (NUL.txt is NUL).
    nameFaultDeviceName,
};

struct NameCheck {
    NameFault fault;
    // Index of the offending unit in the units checked: the reserved or
    // control unit, the last unit of a level that ends badly, the first unit
    // of an empty, dot or device level.
    size_t unit;
    // For nameFaultDeviceName: the device, in upper case, as UTF-8.
    const char* device;
};

// One level of a path: count units (count may be 0, which is an empty level).
NameCheck checkNameComponent(const char16_t* units, size_t count);

// A whole table name: levels separated by backslashes, each one checked by
// checkNameComponent. The first fault found, from the front.
NameCheck checkEntryName(const char16_t* units, size_t count);
