// Console control events of a launcher run: give the child up to 5 s, end it
// if it has not ended, remove the target directory, let the system end us.
#pragma once

#include <windows.h>

// Registers consoleControlHandler; failure is reported (exit code 2).
void registerConsoleControlHandler();

// Runs on a system thread per event; always returns FALSE.
BOOL WINAPI consoleControlHandler(DWORD eventType);
