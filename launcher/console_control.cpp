#include "console_control.h"

#include "fatal.h"
#include "parallel_extraction.h"
#include "relaunch.h"
#include "run_state.h"

const DWORD childGraceMilliseconds = 5000;

// Registers the handler for the rest of the process; it is never removed.
// Failure is reported on standard output with exit code 2, before anything
// has been extracted.
void registerConsoleControlHandler() {
    if (!SetConsoleCtrlHandler(consoleControlHandler, TRUE)) {
        fatalError("Error, failed to register signal handler.");
    }
}

// The five events after which the system ends the process: Ctrl+C,
// Ctrl+Break, closing of the console, log-off, shutdown.
static bool endsTheProcess(DWORD eventType) {
    return eventType == CTRL_C_EVENT || eventType == CTRL_BREAK_EVENT || eventType == CTRL_CLOSE_EVENT ||
           eventType == CTRL_LOGOFF_EVENT || eventType == CTRL_SHUTDOWN_EVENT;
}

// Gives the child up to 5 s to end, ends it otherwise (exit code 0) and
// closes its handle. The handle is taken out of childProcess first: whoever
// takes it closes it, so the main flow, which waits on a handle of its own,
// and this thread never both close it. Null means no child yet, or the main
// flow is already done with it.
static void stopChild() {
    HANDLE child = InterlockedExchangePointer(&childProcess, nullptr);
    if (child == nullptr) return;
    if (WaitForSingleObject(child, childGraceMilliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(child, stoppedChildExitCode);
    }
    CloseHandle(child);
}

// Runs on a thread of the system's for each event, alongside the main flow.
// For the five ending events: note the stop, stop the child, then remove the target
// directory as far as the tries reach (cleanupAllowed guards a run that has
// not accepted its header yet). Always FALSE, so that the system's own
// handling then ends the process.
BOOL WINAPI consoleControlHandler(DWORD eventType) {
    if (!endsTheProcess(eventType)) return FALSE;
    // Before the child is looked at: a child that the main flow creates
    // after this point is never let run (relaunch).
    InterlockedExchange(&stopRequested, 1);
    // A parallel extraction's workers write on their own threads: the
    // directory goes only behind their last write.
    waitForExtractionToStop();
    stopChild();
    cleanupTargetDirectory();
    return FALSE;
}
