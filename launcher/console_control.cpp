#include "console_control.h"

#include "fatal.h"
#include "relaunch.h"
#include "run_state.h"

const DWORD childGraceMilliseconds = 5000;
// A terminated process is gone only once the system has closed its handles
// and released its image, which happens after TerminateProcess returns.
const DWORD childGoneMilliseconds = 2000;
// Creating the child takes a process start of the system's; a file piece a
// single 32 KiB write.
const DWORD creationSettleMilliseconds = 5000;
// After the stop routine the system's own handling of the event ends the
// process at once; this bound is for an ending that no system handling follows.
const DWORD systemEndMilliseconds = 10000;
const DWORD stopPollMilliseconds = 10;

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

// Gives the child up to 5 s to end, ends it otherwise (exit code 0), waits
// up to 2 s for it to be gone and closes its handle. The handle is taken out
// of childProcess first: whoever takes it closes it, so the main flow, which
// waits on a handle of its own, and this thread never both close it. Null
// means no child yet (none will be let run after the stop), or the main
// flow is already done with it.
static void stopChild() {
    HANDLE child = InterlockedExchangePointer(&childProcess, nullptr);
    if (child == nullptr) return;
    if (WaitForSingleObject(child, childGraceMilliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(child, stoppedChildExitCode);
        WaitForSingleObject(child, childGoneMilliseconds);
    }
    CloseHandle(child);
}

// Waits until flag is set; the routines waited for are bounded themselves.
static void waitForFlag(volatile LONG& flag) {
    while (!flag) Sleep(stopPollMilliseconds);
}

// The main flow may be between the creation of the child and its
// publication, or between opening a file and closing it: once it has left
// that creation (creationInProgress read after stopRequested was set), the
// child can be found in childProcess and no file is open; it creates
// nothing more. Bounded, in case the main flow is stuck in the system.
static void waitForCreationToSettle() {
    for (DWORD waited = 0; creationInProgress && waited < creationSettleMilliseconds; waited += stopPollMilliseconds)
        Sleep(stopPollMilliseconds);
}

void stopLauncherRun() {
    // The first caller does the work; the system may end the process as soon
    // as any caller returns, so a later one returns only after the first.
    if (InterlockedExchange(&stopRequested, 1) != 0) {
        waitForFlag(stopFinished);
        return;
    }
    waitForCreationToSettle();
    stopChild();
    cleanupTargetDirectory();
    InterlockedExchange(&stopFinished, 1);
}

// Runs on a thread of the system's for each event, alongside the main flow.
// For the five ending events the stop routine; cleanupAllowed guards a run
// that has not accepted its header yet. Always FALSE, so that the system's
// own handling then ends the process.
BOOL WINAPI consoleControlHandler(DWORD eventType) {
    if (!endsTheProcess(eventType)) return FALSE;
    stopLauncherRun();
    return FALSE;
}

// Set before stopRequested is read (both interlocked, so in that order for
// the stop routine too): see creationInProgress.
void beginCreation() {
    InterlockedExchange(&creationInProgress, 1);
    if (stopRequested) awaitEndOfStop();
}

void endCreation() {
    InterlockedExchange(&creationInProgress, 0);
}

void awaitEndOfStop() {
    // The stop routine waits for this before it takes the child or removes
    // anything.
    InterlockedExchange(&creationInProgress, 0);
    waitForFlag(stopFinished);
    Sleep(systemEndMilliseconds);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
