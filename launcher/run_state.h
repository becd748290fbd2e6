// Process-wide state of a run. The main flow writes all of it; the stop
// routine (stop.cpp: on the console handler's or the session window's
// thread, launcher run only) reads targetDirectory and cleanupAllowed. The
// stop's own state, the child's handle among it, lives in stop.cpp.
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

// The absolute, expanded extraction directory, written before the console
// control handler is registered. Afterwards only a cache start writes it:
// it moves to the start's per-run sibling (setting cleanupAllowed) and back
// to the published cache (clearing it) inside a creation of the stop's
// (beginCreation), and copies the cache's name over it while cleanupAllowed
// is clear, so the stop routine, which reads it only while cleanupAllowed is
// set and once no creation is under way, never reads it half written.
extern WidePath targetDirectory;

// Set once the attached data header has been accepted (before any file
// exists): the target directory is removed only while set. Never cleared,
// except by a cache image, which sets it only while its target directory is
// the per-run directory that it extracts into, and clears it when it
// publishes that directory as the cache (extraction_cache.cpp).
extern volatile LONG cleanupAllowed;

// Full path of the first table entry, recorded in both roles; what a host
// run loads.
extern WidePath firstEntryPath;

inline bool isHostRun() {
    return parentMarker != nullptr;
}
