// The host run: hand the process to the application DLL, the first file of
// the attached data, already extracted by the launcher run. A start that runs
// from its published cache does the same in its own process.
#pragma once

// What the application DLL exports under ordinal 1: the argument count and
// vector as this process's C runtime split them, and the DLL's own full path
// (valid for the life of the process). Its result is the exit code.
typedef int (*ApplicationEntry)(int argumentCount, wchar_t** argumentVector, const wchar_t* dllPath);

// Loads firstEntryPath with the target directory among the DLL directories,
// calls its ordinal-1 entry with the process's arguments and returns the
// entry's result, which becomes the exit code.
int enterApplicationDll();

// Launcher run of a cache image that runs from its published cache (a hit,
// or a miss that has just published): no host run is started. The process
// becomes what the host run would have been: the coordination variables are
// published as for a child, and the application DLL's entry is called here
// (enterApplicationDll). Its result is the exit code.
int enterApplicationFromCache();
