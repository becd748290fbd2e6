// The values fixed when an executable is built for one packaged application.
// They are defined per executable by image/build_settings.cpp.in and
// image/attached_data.S.in; the launcher library only declares them.
#pragma once

#include <stdint.h>

extern "C" {
// The packaged application, in the image's read-only data (.rdata), and its
// length, a constant computed by the assembler from the array's end.
extern const unsigned char attachedData[];
extern const uint64_t attachedDataLength;
}

// Template of the extraction directory, expanded at every start.
extern const wchar_t targetSpec[];
// The product name, the value of its build-time placeholder.
extern const wchar_t productName[];
// The version text: the one value of the three version placeholders.
extern const wchar_t versionText[];
// How the application starts: false, the application DLL is loaded by a
// host run of this executable; true, the extracted EXE (the first entry) is
// itself the child, and no start is a host run.
extern const bool entryIsExecutable;
// Built with parallel extraction: the most frames decoded at once, which is
// the packer's frame count; 0 for a launcher that extracts sequentially.
extern const unsigned parallelExtractionWorkers;
