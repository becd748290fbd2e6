// Bench only: times the extraction alone, with the launcher's own code, from
// the walk's start (before the first file is created) to its end (after the
// last file is closed), and prints the milliseconds on standard output.
//
//   bench_extraction_timer ATTACHED_DATA_FILE TARGET_DIRECTORY
//
// The attached data is mapped from its file, as the image's read-only data
// is. Built with parallel extraction for up to 64 workers: a stream of one
// frame takes the sequential path, one of several frames the parallel one.
// It is a program of its own, so the launcher's code stays as it is.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "extraction.h"
#include "run_sequence.h"
#include "run_state.h"

static bool mapAttachedData(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    attachedDataPointer = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    attachedDataSize = static_cast<uint64_t>(size.QuadPart);
    return attachedDataPointer != nullptr;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || !mapAttachedData(argv[1])) {
        fprintf(stderr, "usage: bench_extraction_timer ATTACHED_DATA_FILE TARGET_DIRECTORY\n");
        return 1;
    }
    wcscpy(targetDirectory, argv[2]);
    validatePayloadHeader();
    locateDigestRecord();
    verifyAttachedDataDigest();
    cleanupAllowed = 1;
    setUpDecoder();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    walkFileTable();
    QueryPerformanceCounter(&end);
    releaseDecoder();
    printf("%.3f\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    return 0;
}
