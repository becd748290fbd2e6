#include "host_run.h"

#include <stdlib.h>
#include <windows.h>

#include "fatal.h"
#include "relaunch.h"
#include "run_state.h"

// Where the application DLL's own dependencies may come from: its directory,
// the user DLL directories (the target directory) and the system directory;
// never the current directory or the search path, where anyone can plant a
// DLL of the same name.
const DWORD applicationSearchFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The entry is looked up by number, so its exported name does not matter.
const WORD applicationEntryOrdinal = 1;

// Loads the application DLL from the target directory and calls its entry as
// the last action of the run; returns the entry's result. A DLL that cannot
// be loaded, or that has no ordinal-1 export, is reported (exit code 2). The
// DLL is never unloaded and the directory never leaves the DLL directories.
int enterApplicationDll() {
    // Ignored on failure: the load that follows decides.
    AddDllDirectory(targetDirectory);
    HMODULE application = LoadLibraryExW(firstEntryPath, nullptr, applicationSearchFlags);
    if (application == nullptr) fatalSystemError(applicationDllNotLoaded, GetLastError());
    FARPROC exported = GetProcAddress(application, MAKEINTRESOURCEA(applicationEntryOrdinal));
    if (exported == nullptr) fatalError(applicationEntryNotFound);
    ApplicationEntry entry = reinterpret_cast<ApplicationEntry>(reinterpret_cast<void*>(exported));
    // The application shares our C runtime when it links the same one; its
    // own fatal errors are reported as in a direct start of it.
    _set_error_mode(_OUT_TO_DEFAULT);
    return entry(argumentCount, argumentVector, firstEntryPath);
}

// The application sees what a host run shows it: its arguments as this
// process's C runtime split them, the module path and current directory,
// the standard handles, TARQEN_ONEFILE_DIRECTORY and _ORIGINAL_ARGV0, and a
// TARQEN_ONEFILE_PARENT that names this process. A start of this executable
// that the application makes is then a host run of this same directory, as
// a nested start of a host run's application is. A console event or the end
// of the session still goes through the one stop, which has no child to
// wait for and never removes a published cache: the process ends as an
// installed application's would, with STATUS_CONTROL_C_EXIT, unless a
// handler of the application's own takes the event first.
int enterApplicationFromCache() {
    publishApplicationVariables();
    return enterApplicationDll();
}
