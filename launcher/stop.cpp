// The states of a run's ending, and who takes each transition:
//
//   running   no ending event yet. The main flow marks each creation that a
//             stop must undo (creationInProgress 0 -> 1 -> 0, main flow only).
//   stopping  stopRequested 0 -> 1: the first ending event, on the console
//             handler's thread (console events) or the session window's
//             thread (end of the session), in stopLauncherRun. From here the
//             main flow creates nothing more: it leaves the creation under
//             way (endCreation, or awaitEndOfStop, which clears the mark), the
//             extraction workers stop within one piece and the main flow
//             closes their files. The routine waits for that (at most
//             creationSettleMilliseconds), then takes the child, gives it its
//             grace, ends it, and removes the target directory (or, when
//             the main flow is removing it already, waits for that removal
//             to end: cleanupState, taken by whichever comes first). A
//             cache image's target directory is removed only while it is
//             the start's per-run sibling (cleanupAllowed); a published
//             cache is never removed by a stop, nor by the main flow.
//   stopped   stopFinished 0 -> 1, by the thread of the stop routine. The
//             exit code is final: the child's own, noted by whichever side
//             saw it end by itself (the routine within the grace, or the main
//             flow that took it back before, noteChildEndedByItself), or
//             STATUS_CONTROL_C_EXIT.
//   ended     the process ends in endStoppedRun: on the thread of the stop
//             routine once stopped, on the main flow (awaitEndOfStop) or on
//             the thread of a later event, whichever comes first; at the
//             latest stoppedRunEndMilliseconds after the first event, stopped
//             or not. It never ends while the session window's thread is
//             inside its window's creation (bounded by the same deadline).
#include "stop.h"

#include "directories.h"
#include "fresh_directory.h"
#include "relaunch.h"
#include "run_state.h"
#include "session_end.h"

// Set by the stop routine at the first ending event, never cleared; read by
// the main flow, the extraction workers and later events.
static volatile LONG stopRequested;
// Set by the stop routine once it has ended the child and removed the
// target directory, never cleared; read by whoever ends the run.
static volatile LONG stopFinished;
// 1 while the main flow creates something that the stop must undo; written
// by the main flow only, set before it reads stopRequested. The stop routine
// sets stopRequested before it reads this, so either the main flow sees the
// stop and creates nothing, or the routine waits until what is being
// created can be found and undone.
static volatile LONG creationInProgress;
// The exit code of the stopped run; written before stopFinished is set (by
// the stop routine, or by the main flow before the routine could take the
// child), read when the run ends.
static volatile LONG stoppedRunExitCode = static_cast<LONG>(STATUS_CONTROL_C_EXIT);
// The removal of the target directory: 0 before it, 1 while one thread
// removes, 2 once that one is done. The main flow (after the child) and the
// stop routine both call it; the first one removes, the other waits for its
// end, so that the run never ends while the levels above the directory are
// half removed.
static volatile LONG cleanupState;
// GetTickCount64 at the first ending event: set once, by the first caller of
// the stop routine, before stopRequested.
static volatile LONG64 stopBeganAt;

const DWORD childGraceMilliseconds = 5000;
// A terminated process is gone only once the system has closed its handles
// and released its image, which happens after TerminateProcess returns.
const DWORD childGoneMilliseconds = 2000;
// A file piece is a single 32 KiB write and a parallel extraction's workers
// one decoded piece of up to 1 MiB each; the child's creation is a process
// start of the system's, which took more than 5 s on a loaded machine. The
// process must not end while the main flow is inside that start, where the
// child exists but is neither published nor in the job yet (see also
// creation_bystander.h for what a console event can do inside it).
const DWORD creationSettleMilliseconds = 30000;
const DWORD stopPollMilliseconds = 10;

const int cleanupTries = 20;
const DWORD cleanupPauseMilliseconds = 100;

// Milliseconds left until the deadline of a stopped run; 0 once passed.
static DWORD millisecondsToDeadline() {
    ULONGLONG passed = GetTickCount64() - static_cast<ULONGLONG>(stopBeganAt);
    return passed >= stoppedRunEndMilliseconds ? 0 : static_cast<DWORD>(stoppedRunEndMilliseconds - passed);
}

// Waits until flag is at least value or the run's deadline has passed.
static void waitForFlag(volatile LONG& flag, LONG value = 1) {
    while (flag < value && millisecondsToDeadline() > 0) Sleep(stopPollMilliseconds);
}

bool stopWasRequested() {
    return stopRequested != 0;
}

// Up to 20 tries of removeDirectoryTree, 100 ms apart: a file that the
// application or one of its helpers still holds open goes on a later try.
// Nothing while cleanupAllowed is clear: a cache image clears it when its
// target directory is the published cache.
// Reports nothing; a directory that outlasts the tries stays. Once it is gone,
// so are the levels above it that this start made, when they are empty.
// A second caller returns once the first is done: one of the two is the stop
// routine, so a stop has begun and the wait has the run's deadline.
void cleanupTargetDirectory() {
    if (!cleanupAllowed) return;
    if (InterlockedCompareExchange(&cleanupState, 1, 0) != 0) {
        waitForFlag(cleanupState, 2);
        return;
    }
    for (int attempt = 0; attempt < cleanupTries; ++attempt) {
        if (removeDirectoryTree(targetDirectory)) {
            removeCreatedLevels();
            break;
        }
        Sleep(cleanupPauseMilliseconds);
    }
    InterlockedExchange(&cleanupState, 2);
}

void noteChildEndedByItself(DWORD exitCode) {
    InterlockedExchange(&stoppedRunExitCode, static_cast<LONG>(exitCode));
}

// Gives the child up to 5 s to end, ends it otherwise (exit code 0), waits
// up to 2 s for it to be gone and closes its handle. The handle is taken out
// of childProcess first: whoever takes it closes it, so the main flow, which
// waits on a handle of its own, and this thread never both close it. Null
// means no child yet (none will be let run after the stop), or the main
// flow is already done with it (and has noted how it ended).
static void stopChild() {
    HANDLE child = InterlockedExchangePointer(&childProcess, nullptr);
    if (child == nullptr) return;
    if (WaitForSingleObject(child, childGraceMilliseconds) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(child, &exitCode)) noteChildEndedByItself(exitCode);
    } else {
        TerminateProcess(child, stoppedChildExitCode);
        WaitForSingleObject(child, childGoneMilliseconds);
    }
    CloseHandle(child);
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
    // The first caller does the work; a later one returns only after the
    // first, since its caller then ends the run.
    InterlockedCompareExchange64(&stopBeganAt, static_cast<LONG64>(GetTickCount64()), 0);
    if (InterlockedExchange(&stopRequested, 1) != 0) {
        waitForFlag(stopFinished);
        return;
    }
    waitForCreationToSettle();
    stopChild();
    cleanupTargetDirectory();
    InterlockedExchange(&stopFinished, 1);
}

void endStoppedRun() {
    waitForFlag(stopFinished);
    awaitSessionWindowCreation(millisecondsToDeadline());
    // Not ExitProcess: the run's own clean-up is done, and the C runtime's
    // and the libraries' end code would wait for locks that the main flow or
    // a worker may hold at this moment.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stoppedRunExitCode));
    ExitProcess(static_cast<UINT>(stoppedRunExitCode));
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
    endStoppedRun();
}
