// What the launcher was built with, for this one image: read at start from
// the image's settings record (contracts/image_settings_record.h), so that
// one build of the launcher code serves every image and every option.
//
// The record is defined by the image alone (image/settings_record.cpp for
// the launcher images, where the packer writes it) and
// by the tests' programs; the launcher code only declares it. Its definition
// lies in a translation unit of its own, compiled without link-time
// optimisation: the compiler never sees the placeholder's values where the
// code reads them, so nothing of them is folded into the code, and what the
// packer writes there is what a start reads.
//
// Here, not in launcher/: the expansion and the sweeps of paths/ read the
// strings too.
#pragma once

#include <stdint.h>

#include "image_settings_record.h"

extern "C" {
extern const ImageSettingsRecord imageSettingsRecord;
// The image's own base, from the linker: the record gives the attached
// data's address relative to it.
extern const unsigned char __ImageBase[];
}

// The starts keep their extraction as a cache (extraction_cache.h), named by
// {CONTENT_ID}.
inline bool imageKeepsCache() {
    return (imageSettingsRecord.flags & settingsFlagKeepsCache) != 0;
}

// How the application starts: false, the application DLL is loaded by a
// host run of this executable; true, the extracted EXE (the first entry) is
// itself the child, and no start is a host run.
inline bool imageEntryIsExecutable() {
    return (imageSettingsRecord.flags & settingsFlagEntryIsExecutable) != 0;
}

// The most frames decoded at once, which is the packer's frame count; 0 for
// an image that extracts sequentially.
inline unsigned imageExtractionWorkers() {
    return imageSettingsRecord.parallelExtractionWorkers;
}

// The packaged application, in the image's read-only data, and its length;
// null and 0 for an image that carries none.
inline uint64_t imageAttachedDataLength() {
    return imageSettingsRecord.attachedDataLength;
}
inline const unsigned char* imageAttachedData() {
    if (imageSettingsRecord.attachedDataLength == 0) return nullptr;
    return __ImageBase + imageSettingsRecord.attachedDataRva;
}

// The record's strings as the wide strings of the Windows calls
// (image_settings.cpp: a settings unit is a wchar_t there). Template of the
// extraction directory, expanded at every start; the product name; the
// version text, the one value of the three version placeholders.
const wchar_t* imageTargetSpec();
const wchar_t* imageProductName();
const wchar_t* imageVersionText();
