// Process-wide state of a run. The main flow writes all of it; the console
// control handler (its own thread, launcher run only) reads targetDirectory,
// cleanupAllowed and childProcess.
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
// exists), never cleared: the target directory is removed only while set.
extern volatile LONG cleanupAllowed;

// The relaunched child, null while none runs. Written by the main flow
// (relaunch); whoever is about to wait on, terminate or close it takes it out
// with an atomic exchange, so exactly one side closes it.
extern HANDLE volatile childProcess;

// Set by the stop routine (console events, session end) at an event that ends
// the process, never cleared; the first to set it runs the routine, later
// events wait for that one. The main flow reads it before each file and
// piece it writes and before it lets a child run: after a stop it creates
// nothing more and waits for the end (awaitEndOfStop).
extern volatile LONG stopRequested;

// Set by the stop routine once it has ended the child and removed the
// target directory, never cleared: the main flow and later events wait for
// it before anything may end the process.
extern volatile LONG stopFinished;

// 1 while the main flow creates something that the stop must undo (a file
// or directory of the extraction, the whole of a parallel extraction until
// its workers have ended and its files are closed, or the child until it is
// published and in its job); written by the main flow only, set before it
// reads stopRequested. The stop routine sets stopRequested before it reads
// this, so either the main flow sees the stop and creates nothing, or the
// routine waits until what is being created can be found and undone.
extern volatile LONG creationInProgress;

// Full path of the first table entry, recorded in both roles; what a host
// run loads.
extern WidePath firstEntryPath;

inline bool isHostRun() {
    return parentMarker != nullptr;
}
