// The stop of a launcher run: the one routine that every ending the system
// announces goes through (the console events, the end of the session), the
// marks by which the main flow, the extraction workers and the session
// window give way to it, the child that it may have to end, the exit code a
// stopped run ends with, and the removal of the target directory. A leaf of
// the launcher: what the relaunch and the session window need from the stop,
// and what it needs from them, goes through this header. stop.cpp opens with
// the table of its states and transitions.
#pragma once

#include <windows.h>

// From the first ending event to the end of the process, whatever the other
// threads do: the stop routine's own waits fit in it (a creation of the main
// flow 30 s, the child's grace 5 s and its going 2 s, the removal's pauses
// 2 s, a held end the rest), and whoever waits for the routine gives up at
// it and ends the process.
const DWORD stoppedRunEndMilliseconds = 60000;

// The exit code of a child that a stop ends.
const unsigned stoppedChildExitCode = 0;

// The stop, for every ending that the system announces: marks the stop, lets
// a creation of the main flow under way finish (bounded), gives the child
// 5 s, ends it and waits for it to be gone, removes the target directory.
// Runs once; a second caller waits until the first is done (bounded).
// Returns; the caller then ends the run (endStoppedRun).
void stopLauncherRun();

// Ends the process once the stop routine is done, or at the bound above:
// with the child's own exit code when it ended by itself (within its grace,
// or before the stop), otherwise with STATUS_CONTROL_C_EXIT. Waits first
// (within the same bound) until the end is no longer held (holdTheEnd).
[[noreturn]] void endStoppedRun();

// True once an ending event has come; never cleared. The main flow reads it
// before each file and piece it writes and before it lets a child run, the
// extraction workers between their writes.
bool stopWasRequested();

// Main flow, around each creation that a stop must undo (a file with its
// directories, the whole of a parallel extraction until its workers have
// ended and its files are closed, the child until it is published and in
// its job, a move of the target directory). Entering after the stop has
// been marked creates nothing: it ends the run (awaitEndOfStop).
void beginCreation();
void endCreation();

// Main flow after a stop: creates and reports nothing more and ends the run
// (endStoppedRun).
[[noreturn]] void awaitEndOfStop();

// Main flow, inside the child's creation (beginCreation): the child, from
// now on the stop routine's to take, give its grace and end.
void publishChild(HANDLE process);

// Main flow, once its own wait has seen the child end: takes the published
// handle back and, in the same step, makes exitCode the code that a stop
// ends the run with, so that no stop, before or after, ends a run whose
// child ended by itself with another code. Returns the published handle,
// for the caller to close; null when the stop routine took it first (it
// closes it, and its grace decides the code) or none was published.
HANDLE takeBackEndedChild(DWORD exitCode);

// A thread of ours inside a call that an end of the process must not cut
// short (the session window's creation: see session_end.cpp) holds the end
// from before the call until after it; a stopped run waits (bounded by its
// deadline) until it is let go, an orderly end as long as its caller says
// (awaitEndLetGo). One holder at a time.
void holdTheEnd();
void letGoOfTheEnd();
// Returns once the end is not held, or after boundMilliseconds.
void awaitEndLetGo(DWORD boundMilliseconds);

// Up to 20 tries of removeDirectoryTree on the target directory, 100 ms apart,
// when cleanupAllowed is set (never for a published cache), then the levels
// above it that the start made.
// Called by the main flow after the child and by the stop routine: the first
// caller removes, a second one returns once the first is done (bounded by
// the stopped run's deadline).
void cleanupTargetDirectory();
