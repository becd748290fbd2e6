// Console control events of a launcher run: give the child up to 5 s, end it
// if it has not ended, remove the target directory, let the system end us.
#pragma once

#include <windows.h>

// Registers consoleControlHandler; failure is reported (exit code 2).
void registerConsoleControlHandler();

// Runs on a system thread per event; always returns FALSE.
BOOL WINAPI consoleControlHandler(DWORD eventType);

// The one stop of a launcher run, for every ending that the system announces
// (the console events; the end of the session, on the session-end window's
// thread): marks the stop, lets a creation under way finish, gives the child
// 5 s, ends it and waits for it to be gone, removes the target directory.
// Runs once; a second caller waits until the first is done. Bounded; returns
// when done.
void stopLauncherRun();

// Main flow, around each creation that a stop must undo (a file with its
// directories, the child until it is published and in its job). Entering
// after the stop has been marked creates nothing: it waits for the end.
void beginCreation();
void endCreation();

// Main flow after a stop: creates and reports nothing more, waits for the
// stop routine, then for the system to end the process; after 10 s more
// ends it itself with STATUS_CONTROL_C_EXIT, the code of a Ctrl+C ending.
[[noreturn]] void awaitEndOfStop();
