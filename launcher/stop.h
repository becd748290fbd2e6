// The stop of a launcher run: the one routine that every ending the system
// announces goes through (the console events, the end of the session), the
// marks by which the main flow and the extraction workers give way to it,
// the exit code a stopped run ends with, and the removal of the target
// directory. stop.cpp lists the states and who takes each transition.
#pragma once

#include <windows.h>

// From the first ending event to the end of the process, whatever the other
// threads do: the stop routine's own waits fit in it (a creation of the main
// flow 30 s, the child's grace 5 s and its going 2 s, the removal's pauses
// 2 s, the session window's creation the rest), and whoever waits for the
// routine gives up at it and ends the process.
const DWORD stoppedRunEndMilliseconds = 60000;

// The stop, for every ending that the system announces: marks the stop, lets
// a creation of the main flow under way finish (bounded), gives the child
// 5 s, ends it and waits for it to be gone, removes the target directory.
// Runs once; a second caller waits until the first is done (bounded).
// Returns; the caller then ends the run (endStoppedRun).
void stopLauncherRun();

// Ends the process once the stop routine is done, or at the bound above:
// with the child's own exit code when it ended by itself (within its grace,
// or before the stop), otherwise with STATUS_CONTROL_C_EXIT. Waits first
// (within the same bound) until no thread of ours is inside a process
// creation of the system's, which an ending in its middle leaves hung.
[[noreturn]] void endStoppedRun();

// True once an ending event has come; never cleared. The main flow reads it
// before each file and piece it writes and before it lets a child run, the
// extraction workers between their writes.
bool stopWasRequested();

// Main flow, around each creation that a stop must undo (a file with its
// directories, the whole of a parallel extraction until its workers have
// ended and its files are closed, the child until it is published and in
// its job). Entering after the stop has been marked creates nothing: it
// ends the run (awaitEndOfStop).
void beginCreation();
void endCreation();

// Main flow after a stop: creates and reports nothing more and ends the run
// (endStoppedRun).
[[noreturn]] void awaitEndOfStop();

// Main flow, once it has waited for a child that it took back itself (the
// stop routine never had it): that child ended by itself, and a stop that
// comes now or came meanwhile ends the run with its exit code.
void noteChildEndedByItself(DWORD exitCode);

// Up to 20 tries of removeDirectoryTree on the target directory, 100 ms apart,
// when cleanupAllowed is set (never for a published cache), then the levels
// above it that the start made.
// Called by the main flow after the child and by the stop routine: the first
// caller removes, a second one returns once the first is done (bounded by
// the stopped run's deadline).
void cleanupTargetDirectory();
