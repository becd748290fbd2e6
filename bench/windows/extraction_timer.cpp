// Bench only: times the extraction alone, with the launcher's own code, from
// the walk's start (before the first file is created) to its end (after the
// last file is closed), and prints the milliseconds on standard output.
//
//   bench_extraction_timer ATTACHED_DATA_FILE TARGET_DIRECTORY
//
// The attached data is mapped from its file (mapped_attached_data.h). Built with parallel extraction for up to 64 workers: a stream of one
// frame takes the sequential path, one of several frames the parallel one.
// It is a program of its own, so the launcher's code stays as it is.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "extraction.h"
#include "mapped_attached_data.h"
#include "run_sequence.h"
#include "run_state.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || !mapAttachedDataFile(argv[1])) {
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
