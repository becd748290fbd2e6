// The host run: hand the process to the application DLL, the first file of
// the attached data, already extracted by the launcher run.
#pragma once

// Loads firstEntryPath with the target directory among the DLL directories,
// calls its ordinal-1 entry with the process's arguments and returns the
// entry's result, which becomes the exit code.
int enterApplicationDll();
