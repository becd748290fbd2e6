// The settings record: what one launcher image is built with, as data. One
// build of the launcher code serves every image; the packer writes this
// record into the image's section ".tarqen" and the launcher reads it at
// start. The packer finds the record by that section's name (in the
// launcher image it starts from and in a packed one, for inspect); the
// launcher refers to it by its symbol, imageSettingsRecord, never by a
// search.
//
// The layout is fixed: both compilers lay the struct out alike (natural
// alignment, no padding but the static_asserts below allow), and every
// integer is little-endian on both sides. Strings are NUL-terminated UTF-16
// of at most capacity - 1 units, the rest of their array zero.
//
// docs/format.md describes the record byte by byte, beside the attached
// data and the earlier "tarqen.1" layout; a change here changes it too.
//
// Plain C++ without a platform header, for both builds.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One UTF-16 unit: the launcher reads the strings as the wide strings of the
// Windows calls, the packer writes them as UTF-16 units.
#ifdef _WIN32
typedef wchar_t SettingsUnit;
#else
typedef char16_t SettingsUnit;
#endif

// "tarqen.2": the record of images written by the packer itself. Images of
// the earlier, linked layout carry "tarqen.1" there, followed by a
// directory of addresses instead (see the inspector).
const char settingsRecordSignature[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', '2'};

// Capacities in UTF-16 units, each with its NUL. The packer refuses a value
// that does not fit; the launcher's expansion has its own, larger bound.
const size_t settingsTargetSpecCapacity = 2048;
const size_t settingsProductNameCapacity = 256;
const size_t settingsVersionTextCapacity = 256;

// Bits of ImageSettingsRecord::flags; the others are zero.
// The application is the first file, an EXE, started as the launcher's
// child; no start is a host run.
const uint32_t settingsFlagEntryIsExecutable = 1;
// The starts keep their extraction in the directory that {CONTENT_ID}
// names, proven at every start.
const uint32_t settingsFlagKeepsCache = 2;
const uint32_t settingsKnownFlags = settingsFlagEntryIsExecutable | settingsFlagKeepsCache;

struct ImageSettingsRecord {
    char signature[8];
    // sizeof(ImageSettingsRecord): a reader refuses any other.
    uint32_t recordSize;
    uint32_t flags;
    // The attached data: its address relative to the image base and its
    // length. The packer places it in a section of its own; a launcher
    // image that carries none has 0 and 0.
    uint32_t attachedDataRva;
    // The stream's frame count and the most workers decoding it at once, 2
    // to 64; 0 for a stream of one frame, extracted sequentially.
    uint32_t parallelExtractionWorkers;
    uint64_t attachedDataLength;
    // Template of the extraction directory, expanded at every start.
    SettingsUnit targetSpec[settingsTargetSpecCapacity];
    // The value of {PRODUCT}.
    SettingsUnit productName[settingsProductNameCapacity];
    // The one value of {VERSION}, {FILE_VERSION} and {PRODUCT_VERSION}.
    SettingsUnit versionText[settingsVersionTextCapacity];
};

const size_t settingsSignatureOffset = 0;
const size_t settingsRecordSizeOffset = 8;
const size_t settingsFlagsOffset = 12;
const size_t settingsAttachedDataRvaOffset = 16;
const size_t settingsWorkersOffset = 20;
const size_t settingsAttachedDataLengthOffset = 24;
const size_t settingsTargetSpecOffset = 32;
const size_t settingsProductNameOffset = settingsTargetSpecOffset + 2 * settingsTargetSpecCapacity;
const size_t settingsVersionTextOffset = settingsProductNameOffset + 2 * settingsProductNameCapacity;
const size_t settingsRecordBytes = settingsVersionTextOffset + 2 * settingsVersionTextCapacity;

static_assert(sizeof(SettingsUnit) == 2, "the strings are UTF-16 units");
static_assert(offsetof(ImageSettingsRecord, recordSize) == settingsRecordSizeOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, flags) == settingsFlagsOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, attachedDataRva) == settingsAttachedDataRvaOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, parallelExtractionWorkers) == settingsWorkersOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, attachedDataLength) == settingsAttachedDataLengthOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, targetSpec) == settingsTargetSpecOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, productName) == settingsProductNameOffset, "record layout");
static_assert(offsetof(ImageSettingsRecord, versionText) == settingsVersionTextOffset, "record layout");
static_assert(sizeof(ImageSettingsRecord) == settingsRecordBytes, "record layout");

// The packer's stamp: the version of the tarqen that wrote the image and of
// the zstd that its launcher decodes with, as NUL-padded ASCII, right behind
// the record in the .tarqen section's file bytes (the section's padding,
// beyond the part the system maps). Only inspect reads it; an image without
// it was written before tarqen stamped its images.
const char packerStampSignature[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', 'v'};
const size_t packerStampOffset = settingsRecordBytes;
const size_t packerStampTarqenVersionOffset = 8;
const size_t packerStampVersionCapacity = 24;
const size_t packerStampZstdVersionOffset = packerStampTarqenVersionOffset + packerStampVersionCapacity;
const size_t packerStampBytes = packerStampZstdVersionOffset + packerStampVersionCapacity;

// The most parallel workers a record may name.
const uint32_t settingsMostWorkers = 64;

// What a start and the inspector find wrong with a record, first fault first.
enum SettingsFault {
    settingsFaultNone,
    settingsFaultSignature,      // not "tarqen.2"
    settingsFaultSize,           // recordSize is not sizeof(ImageSettingsRecord)
    settingsFaultFlags,          // a flag outside settingsKnownFlags
    settingsFaultWorkers,        // 1, or more than settingsMostWorkers
    settingsFaultString,         // a string without its NUL inside its array
    settingsFaultAttachedData,   // the attached data lies outside the image
};

// Checks the record of an image of imageSize bytes in memory (the optional
// header's SizeOfImage): every field that a start relies on before it reads
// the attached data. A launcher refuses a faulty record as it refuses a
// damaged header.
SettingsFault checkSettingsRecord(const ImageSettingsRecord& record, uint64_t imageSize);
