// Velmora Tool, the sample application that ships as an EXE: a console
// program as any other, with velmora_core.dll beside it, packed as it is.
// It shows what it finds when it is started from one file: its arguments,
// its own path, the variables the launcher set, the core library it loaded
// from beside itself. "--exit N" picks its exit code.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <initializer_list>

#include "velmora_core.h"

// Wildcards in the arguments expanded by the C runtime, as in any direct
// start of the tool.
extern "C" {
int _dowildcard = -1;
}

int wmain(int argumentCount, wchar_t** argumentVector) {
    int exitCode = 0;
    printf("Velmora Tool 1.2.27 (%ls)\n", velmoraCoreVersion());
    printf("  arguments: %d\n", argumentCount);
    for (int i = 0; i < argumentCount; ++i) {
        printf("    [%d] \"%ls\"\n", i, argumentVector[i]);
        if (wcscmp(argumentVector[i], L"--exit") == 0 && i + 1 < argumentCount) {
            exitCode = int(wcstol(argumentVector[i + 1], nullptr, 0));
        }
    }
    for (const wchar_t* name : {L"TARQEN_ONEFILE_DIRECTORY", L"TARQEN_ORIGINAL_ARGV0"}) {
        const wchar_t* value = _wgetenv(name);
        printf("  %-25ls %ls\n", name, value ? value : L"(not set)");
    }
    wchar_t path[4096];
    GetModuleFileNameW(nullptr, path, 4096);
    printf("  this EXE: %ls\n", path);
    GetModuleFileNameW(GetModuleHandleW(L"velmora_core.dll"), path, 4096);
    printf("  core library: %ls\n", path);
    printf("  exit code: %d\n", exitCode);
    fflush(stdout);
    return exitCode;
}
