// Log-off and shutdown for a launcher without a console. A GUI process gets
// no console control event for them (and none at all once user32 is loaded,
// which shell32 does); the system sends WM_QUERYENDSESSION and WM_ENDSESSION
// to its top-level windows instead. One hidden window receives them.
#pragma once

#include <windows.h>

// Launcher run only, once the console control handler is registered: starts
// the window's thread, which creates one hidden top-level window and runs
// its message loop. A thread or window that cannot be had is no error: the
// run goes on without it. The window's creation holds the end of the run
// (stop.h's holdTheEnd): every end waits for it, the orderly ones through
// the C runtime's exit (at most 10 s), a stopped one in endStoppedRun.
void startSessionEndWindow();
