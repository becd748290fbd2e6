#include "executable_start.h"

#include "fatal.h"
#include "relaunch.h"
#include "run_state.h"

// The application EXE gets what the host run's entry would get, and what a
// direct start of it gives: element 0 its own full path in the target
// directory, then the arguments exactly as typed, which its own C runtime
// splits (and expands, if it asks for that) as in a direct start; our
// current directory, standard handles, show state and environment with the
// coordination variables; our job, so that it ends with us. The system's
// loader finds the DLLs beside it in the target directory before any other
// place. An empty table leaves no EXE to start (the packer never makes one):
// reported like any other table that does not hold the application.
int startApplicationExecutable() {
    if (firstEntryPath[0] == L'\0') fatalError(attachedDataHeaderNotFound);
    return startChildAndWait(firstEntryPath);
}
