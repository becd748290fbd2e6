// Console control events of a launcher run: a source of the one stop
// (stop.h), which ends the run.
#pragma once

#include <windows.h>

// Registers consoleControlHandler; failure is reported (exit code 2).
void registerConsoleControlHandler();

// Runs on a system thread per event. For the five ending events it runs the
// stop and ends the process (it never returns); any other event is left to
// the system (FALSE).
BOOL WINAPI consoleControlHandler(DWORD eventType);
