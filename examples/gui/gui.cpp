// Velmora, the sample application: gui.dll, entered under ordinal 1 by the
// executable that carries it. It shows what an application finds when it is
// started from one file: its arguments, the variables the launcher set, its
// own path and the files extracted beside it. "--exit N" picks its exit code.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "velmora_core.h"

namespace {

const wchar_t* const coordinationVariables[] = {
    L"TARQEN_ONEFILE_PARENT", L"TARQEN_ONEFILE_START",     L"TARQEN_ONEFILE_TIME_US",
    L"TARQEN_ONEFILE_RANDOM", L"TARQEN_ONEFILE_DIRECTORY", L"TARQEN_ORIGINAL_ARGV0",
};

// Every file below directory, with its size and, for text files, its lines
// (counted by the core library).
void listFiles(const wchar_t* directory, const wchar_t* relative) {
    wchar_t pattern[4096];
    swprintf(pattern, 4096, L"%ls\\*", directory);
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(pattern, &found);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        wchar_t path[4096], name[4096];
        swprintf(path, 4096, L"%ls\\%ls", directory, found.cFileName);
        swprintf(name, 4096, *relative ? L"%ls\\%ls" : L"%ls%ls", relative, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            listFiles(path, name);
            continue;
        }
        const wchar_t* extension = wcsrchr(found.cFileName, L'.');
        if (extension && _wcsicmp(extension, L".txt") == 0) {
            printf("    %-28ls %8lu bytes, %ld lines\n", name, found.nFileSizeLow, velmoraCountLines(path));
        } else {
            printf("    %-28ls %8lu bytes\n", name, found.nFileSizeLow);
        }
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

}  // namespace

// The entry: the arguments as the process's C runtime split them, and this
// DLL's own full path. The result becomes the process exit code.
extern "C" int velmoraMain(int argumentCount, wchar_t** argumentVector, const wchar_t* dllPath) {
    int exitCode = 0;
    printf("Velmora 1.2.27 (%ls)\n", velmoraCoreVersion());
    printf("  arguments: %d\n", argumentCount);
    for (int i = 0; i < argumentCount; ++i) {
        printf("    [%d] \"%ls\"\n", i, argumentVector[i]);
        if (wcscmp(argumentVector[i], L"--exit") == 0 && i + 1 < argumentCount) {
            exitCode = int(wcstol(argumentVector[i + 1], nullptr, 0));
        }
    }
    printf("  environment:\n");
    for (const wchar_t* name : coordinationVariables) {
        const wchar_t* value = _wgetenv(name);
        printf("    %-25ls %ls\n", name, value ? value : L"(not set)");
    }
    printf("  this DLL: %ls\n", dllPath);
    wchar_t directory[4096];
    wcsncpy(directory, dllPath, 4095);
    directory[4095] = L'\0';
    if (wchar_t* lastBackslash = wcsrchr(directory, L'\\')) *lastBackslash = L'\0';
    printf("  files beside it:\n");
    listFiles(directory, L"");
    printf("  exit code: %d\n", exitCode);
    fflush(stdout);
    return exitCode;
}
