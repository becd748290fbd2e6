#include "console_control.h"

#include "fatal.h"
#include "stop.h"

// Registers the handler for the rest of the process; it is never removed.
// Failure is reported on standard output with exit code 2, before anything
// has been extracted.
void registerConsoleControlHandler() {
    if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
        fatalError(signalHandlerNotRegistered);
    }
}

// The five events after which the system ends the process: Ctrl+C,
// Ctrl+Break, closing of the console, log-off, shutdown.
static bool endsTheProcess(DWORD eventType) {
    return eventType == CTRL_C_EVENT || eventType == CTRL_BREAK_EVENT || eventType == CTRL_CLOSE_EVENT ||
           eventType == CTRL_LOGOFF_EVENT || eventType == CTRL_SHUTDOWN_EVENT;
}

// Runs on a thread of the system's for each event, alongside the main flow.
// The run ends here, not in the system's own handling of the event: that
// would end the process as soon as the first handler returns, whatever the
// main flow is doing (in the middle of a process creation, say), and with
// its own exit code (0 under Wine, a failure reported as success).
BOOL WINAPI consoleControlHandler(DWORD eventType) {
    if (!endsTheProcess(eventType)) return FALSE;
    stopLauncherRun();
    endStoppedRun();
}
