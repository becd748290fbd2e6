// Bench only: times one removal of a tree with the launcher's own removal
// (as the end of a run and the sweep remove), and prints the milliseconds
// and whether nothing is left on standard output.
//
//   bench_removal_timer PATH
//
// A program of its own, so the launcher's code stays as it is.
#include <stdio.h>
#include <windows.h>

#include "directories.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_removal_timer PATH\n");
        return 1;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    bool removed = removeDirectoryTree(argv[1]);
    QueryPerformanceCounter(&end);
    printf("%.3f %s\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart,
           removed ? "removed" : "left");
    return removed ? 0 : 3;
}
