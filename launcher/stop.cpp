// The stop of a run: the states of the variables below and the one function
// that takes each transition. Threads: M the main flow; S the thread of the
// first ending event (the system's thread for a console event, or W at the
// end of the session); L the thread of a later event; W the session
// window's thread; X the extraction workers. cleanupAllowed and
// targetDirectory are run_state.h's; the stop only reads them.
//
// variable / from -> to          by                      on   within
// runPhase
//   running -> stopping          stopLauncherRun         S    at once
//   stopping -> stopped          stopLauncherRun         S    its steps: a creation's end
//                                                             (30 s), the child (5 s + 2 s),
//                                                             the removal (20 tries, 2 s of
//                                                             pauses); L waits for it, up to
//                                                             the deadline
//   any -> process ended         endStoppedRun           S, M (awaitEndOfStop) or L, the
//                                                             first: once stopped, or at the
//                                                             deadline, stoppedRunEnd-
//                                                             Milliseconds (60 s) after the
//                                                             first event
// creationInProgress
//   idle -> creating             beginCreation           M    only while running (once
//                                                             stopping: awaitEndOfStop)
//   creating -> idle             endCreation,            M    S waits for it up to
//                                awaitEndOfStop               creationSettleMilliseconds (30 s)
// childSlot
//   empty -> published           publishChild            M    inside the child's creation
//   published -> taken by stop   stopChild               S    once the creation has ended;
//                                                             childGraceMilliseconds (5 s),
//                                                             then TerminateProcess and
//                                                             childGoneMilliseconds (2 s)
//   empty -> taken by stop       stopChild               S    no child yet; none will be let
//                                                             run (beginCreation, releaseChild)
//   published, empty ->          takeBackEndedChild      M    once M's own wait has seen the
//     taken back                                              child end (its life: no bound)
// removalState
//   none -> under way -> done    cleanupTargetDirectory  M after the child, or S: the first;
//                                                             20 tries 100 ms apart; the other
//                                                             waits for done, up to the deadline
// endHeld
//   free -> held                 holdTheEnd              M    before W starts
//   held -> free                 letGoOfTheEnd           W    once its window exists or it
//                                                             gave up; an orderly end waits
//                                                             for it sessionWindowSettle-
//                                                             Milliseconds (10 s), a stopped
//                                                             run up to the deadline
//
// What each state guarantees:
// - stopping: M creates nothing more. It leaves the creation under way
//   (endCreation, or awaitEndOfStop at its next beginCreation or check), and
//   X, which read runPhase between pieces, end within one. A parallel
//   extraction is one creation: M waits for its workers up to
//   workerStopMilliseconds (10 s, parallel_extraction.cpp) and closes every
//   file of its table before it leaves it. A worker that outlasts those
//   10 s is stuck in the system; M closes the files of the table all the
//   same and ends the run, and no thread of ours opens a file for writing
//   after that, so the worker's next write on a closed handle fails, even
//   on a reused handle value. What the bound leaves open is the file that
//   such a worker (or its writer thread) opened itself (an entry beyond the table's handles), at
//   most one per stuck worker: the removal leaves it and the levels above
//   it, the end of the process closes it, and the next start's sweep
//   removes the directory, whose run has ended.
// - taken by stop: the child gets its grace; one that ends within it gives
//   the run its exit code, one that does not is ended with
//   stoppedChildExitCode and the run ends with STATUS_CONTROL_C_EXIT.
// - taken back: M wrote the child's exit code before the slot changed, so a
//   stop that finds the slot taken back ends the run with it, and one that
//   took the child between the two found it ended and read the same code.
// - stopped: the exit code is final; the child is gone and the target
//   directory removed, or what outlasted the tries stays. A cache image's
//   target directory is removed only while it is the start's per-run
//   sibling (cleanupAllowed); a published cache is never removed, by a stop
//   or by M.
// - a thread of ours waits in the system whenever M could be interrupted
//   where it holds the C library's allocator lock: W for the whole run
//   once its window exists or it gave up (session_end.cpp), and beside the
//   child's creation the creation bystander (creation_bystander.h, its own
//   bounds 5 s to start and 30 s to wait), since W is still inside its
//   window's creation in the first second of a run, where a small
//   payload's child creation falls. Under Wine an event's thread is then
//   started on the waiting one, never by a signal inside M's fork.
// - process ended: never while the end is held (within the deadline): W's
//   window creation may start Wine's desktop process, which an end in its
//   middle leaves waiting for good (session_end.cpp).
#include "stop.h"

#include "directories.h"
#include "fresh_directory.h"
#include "run_state.h"

enum RunPhase : LONG { running, stopping, stopped };

// Written by the stop routine only (running -> stopping at the first ending
// event, -> stopped once its steps are done), never back; read by the main
// flow, the extraction workers, later events and whoever ends the run.
static volatile LONG runPhase = running;
// GetTickCount64 at the first ending event: set once, by the first caller of
// the stop routine, before runPhase leaves running.
static volatile LONG64 stopBeganAt;
// 1 while the main flow creates something that the stop must undo; written
// by the main flow only, set before it reads runPhase. The stop routine
// sets runPhase before it reads this, so either the main flow sees the stop
// and creates nothing, or the routine waits until what is being created can
// be found and undone.
static volatile LONG creationInProgress;

// The child: null until published (main flow), then its handle until one
// side takes it out with an atomic exchange and so owns it: the stop routine
// (childTakenByStop) or the main flow once the child has ended
// (childTakenBack). Whoever takes the handle closes it.
static HANDLE volatile childSlot;
static char takenByStopMark, takenBackMark;
static const HANDLE childTakenByStop = &takenByStopMark;
static const HANDLE childTakenBack = &takenBackMark;

// The exit code of the stopped run: the child's own, written by whichever
// side saw it end by itself (the stop routine within the grace, the main
// flow before it takes the child back), before runPhase is stopped; read
// when the run ends.
static volatile LONG stoppedRunExitCode = static_cast<LONG>(STATUS_CONTROL_C_EXIT);

enum RemovalState : LONG { removalNone, removalUnderWay, removalDone };
// The removal of the target directory: taken by the first of the main flow
// (after the child) and the stop routine with a compare-exchange; the other
// waits for removalDone, so that the run never ends while the levels above
// the directory are half removed.
static volatile LONG removalState = removalNone;

// 1 while a thread of ours is inside a call that the process's end must not
// cut short: set by the main flow (holdTheEnd), cleared by that thread.
static volatile LONG endHeld;

const DWORD childGraceMilliseconds = 5000;
// A terminated process is gone only once the system has closed its handles
// and released its image, which happens after TerminateProcess returns.
const DWORD childGoneMilliseconds = 2000;
// A file piece is a single 32 KiB write and a parallel extraction's workers
// one decoded piece of up to 1 MiB each; the child's creation is a process
// start of the system's, which took more than 5 s on a loaded machine. The
// process must not end while the main flow is inside that start, where the
// child exists but is neither published nor in the job yet.
const DWORD creationSettleMilliseconds = 30000;
const DWORD stopPollMilliseconds = 10;
const DWORD endHeldPollMilliseconds = 5;

const int cleanupTries = 20;
const DWORD cleanupPauseMilliseconds = 100;

// Milliseconds left until the deadline of a stopped run; 0 once passed.
static DWORD millisecondsToDeadline() {
    ULONGLONG passed = GetTickCount64() - static_cast<ULONGLONG>(stopBeganAt);
    return passed >= stoppedRunEndMilliseconds ? 0 : static_cast<DWORD>(stoppedRunEndMilliseconds - passed);
}

// Waits until flag is at least value or the run's deadline has passed.
static void waitForFlag(volatile LONG& flag, LONG value) {
    while (flag < value && millisecondsToDeadline() > 0) Sleep(stopPollMilliseconds);
}

bool stopWasRequested() {
    return runPhase != running;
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
    if (InterlockedCompareExchange(&removalState, removalUnderWay, removalNone) != removalNone) {
        waitForFlag(removalState, removalDone);
        return;
    }
    for (int attempt = 0; attempt < cleanupTries; ++attempt) {
        if (removeDirectoryTree(targetDirectory)) {
            removeCreatedLevels();
            break;
        }
        Sleep(cleanupPauseMilliseconds);
    }
    InterlockedExchange(&removalState, removalDone);
}

void publishChild(HANDLE process) {
    InterlockedExchangePointer(&childSlot, process);
}

// The code is written before the slot changes, and only while the stop
// routine does not hold the child: see "taken back" above. A routine that
// takes the child between the two finds it ended and notes the same code.
HANDLE takeBackEndedChild(DWORD exitCode) {
    if (childSlot != childTakenByStop) InterlockedExchange(&stoppedRunExitCode, static_cast<LONG>(exitCode));
    HANDLE published = InterlockedExchangePointer(&childSlot, childTakenBack);
    return published == childTakenByStop ? nullptr : published;
}

// Gives the child up to 5 s to end, ends it otherwise (stoppedChildExitCode),
// waits up to 2 s for it to be gone and closes its handle. Nothing when no
// child was published (none will be let run after the stop) or the main flow
// has taken it back (and noted its code).
static void stopChild() {
    HANDLE child = InterlockedExchangePointer(&childSlot, childTakenByStop);
    if (child == nullptr || child == childTakenBack) return;
    if (WaitForSingleObject(child, childGraceMilliseconds) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(child, &exitCode)) InterlockedExchange(&stoppedRunExitCode, static_cast<LONG>(exitCode));
    } else {
        TerminateProcess(child, stoppedChildExitCode);
        WaitForSingleObject(child, childGoneMilliseconds);
    }
    CloseHandle(child);
}

// The main flow may be between the creation of the child and its
// publication, or between opening a file and closing it: once it has left
// that creation (creationInProgress read after runPhase was set), the
// child can be found in childSlot and no file is open; it creates
// nothing more. Bounded, in case the main flow is stuck in the system.
static void waitForCreationToSettle() {
    for (DWORD waited = 0; creationInProgress && waited < creationSettleMilliseconds; waited += stopPollMilliseconds)
        Sleep(stopPollMilliseconds);
}

void stopLauncherRun() {
    // The first caller does the work; a later one returns only after the
    // first, since its caller then ends the run.
    InterlockedCompareExchange64(&stopBeganAt, static_cast<LONG64>(GetTickCount64()), 0);
    if (InterlockedCompareExchange(&runPhase, stopping, running) != running) {
        waitForFlag(runPhase, stopped);
        return;
    }
    waitForCreationToSettle();
    stopChild();
    cleanupTargetDirectory();
    InterlockedExchange(&runPhase, stopped);
}

void holdTheEnd() {
    InterlockedExchange(&endHeld, 1);
}

void letGoOfTheEnd() {
    InterlockedExchange(&endHeld, 0);
}

void awaitEndLetGo(DWORD boundMilliseconds) {
    for (DWORD waited = 0; endHeld && waited < boundMilliseconds; waited += endHeldPollMilliseconds)
        Sleep(endHeldPollMilliseconds);
}

void endStoppedRun() {
    waitForFlag(runPhase, stopped);
    awaitEndLetGo(millisecondsToDeadline());
    // Not ExitProcess: the run's own clean-up is done, and the C runtime's
    // and the libraries' end code would wait for locks that the main flow or
    // a worker may hold at this moment.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stoppedRunExitCode));
    ExitProcess(static_cast<UINT>(stoppedRunExitCode));
}

// Set before runPhase is read (both interlocked, so in that order for the
// stop routine too): see creationInProgress.
void beginCreation() {
    InterlockedExchange(&creationInProgress, 1);
    if (stopWasRequested()) awaitEndOfStop();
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
