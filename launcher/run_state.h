// Process-wide state of a run. The main flow writes all of it; the stop
// routine (stop.cpp: on the console handler's or the session window's
// thread, launcher run only) reads targetDirectory and cleanupAllowed and
// takes childProcess. The stop's own marks live in stop.cpp.
#pragma once

#include <windows.h>

#include "wide_path.h"

// The C runtime's split of the command line, read once at entry (wWinMain);
// handed to the application entry in a host run, element 0 published as
// TARQEN_ORIGINAL_ARGV0 in a launcher run.
extern int argumentCount;
extern wchar_t** argumentVector;

// Heap copy of TARQEN_ONEFILE_PARENT; set after the role decision exactly in
// a host run, null in a launcher run.
extern wchar_t* parentMarker;

// The absolute, expanded extraction directory. Final before the console
// control handler is registered.
extern WidePath targetDirectory;

// Set once the attached data header has been accepted (before any file
// exists): the target directory is removed only while set. Never cleared,
// except by a cache image, which sets it only while its target directory is
// the per-run directory that it extracts into, and clears it when it
// publishes that directory as the cache (extraction_cache.cpp).
extern volatile LONG cleanupAllowed;

// The relaunched child, null while none runs. Written by the main flow
// (relaunch); whoever is about to wait on, terminate or close it takes it out
// with an atomic exchange, so exactly one side closes it.
extern HANDLE volatile childProcess;

// Full path of the first table entry, recorded in both roles; what a host
// run loads.
extern WidePath firstEntryPath;

inline bool isHostRun() {
    return parentMarker != nullptr;
}
