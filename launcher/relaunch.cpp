#include "relaunch.h"

#include <windows.h>
#include <shellapi.h>

#include "directories.h"
#include "environment.h"
#include "fatal.h"
#include "own_path.h"
#include "run_state.h"

wchar_t childCommandLine[childCommandLineCapacity];

const int cleanupTries = 20;
const DWORD cleanupPauseMilliseconds = 100;
const DWORD exitCodeUnreadable = 1;

// Appends count copies of unit to childCommandLine, whose text is length
// units long, and terminates it. Stops the process when the text would grow
// beyond 32767 units: a line cut short would hand the application other
// arguments than the user gave.
static void appendUnits(size_t& length, wchar_t unit, size_t count) {
    if (count > childCommandLineCapacity - 1 - length) stopOnExceededBound();
    for (size_t i = 0; i < count; ++i) childCommandLine[length++] = unit;
    childCommandLine[length] = L'\0';
}

// True when a C runtime would split argument at one of its units or read a
// quote mark in it as quoting, so that it must be quoted to come back whole.
static bool needsQuotes(const wchar_t* argument) {
    for (const wchar_t* unit = argument; *unit; ++unit) {
        if (*unit == L' ' || *unit == L'\t' || *unit == L'\n' || *unit == L'\v' || *unit == L'"') return true;
    }
    return false;
}

// Appends argument so that a C runtime reads it back as exactly this one
// argument. An empty argument becomes a pair of quote marks: appended as
// nothing it would vanish and move every later argument up one place.
// Backslashes count only before a quote mark or the closing quote, where
// they are doubled; elsewhere they pass as they are.
void appendArgument(const wchar_t* argument) {
    size_t length = wcslen(childCommandLine);
    if (*argument != L'\0' && !needsQuotes(argument)) {
        for (const wchar_t* unit = argument; *unit; ++unit) appendUnits(length, *unit, 1);
        return;
    }
    appendUnits(length, L'"', 1);
    const wchar_t* position = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*position == L'\\') {
            ++backslashes;
            ++position;
        }
        if (*position == L'\0') {
            appendUnits(length, L'\\', 2 * backslashes);
            break;
        }
        if (*position == L'"') {
            appendUnits(length, L'\\', 2 * backslashes + 1);
        } else {
            appendUnits(length, L'\\', backslashes);
        }
        appendUnits(length, *position, 1);
        ++position;
    }
    appendUnits(length, L'"', 1);
}

// Rebuilds the command line from the system's split of our own, element 0
// replaced by the module file name, so that the child runs this very file
// whatever name the user started it by. The split is never released.
void buildChildCommandLine() {
    int count = 0;
    wchar_t** elements = CommandLineToArgvW(GetCommandLineW(), &count);
    if (elements == nullptr) fatalSystemError("Error, couldn't launch child", GetLastError());
    childCommandLine[0] = L'\0';
    elements[0] = const_cast<wchar_t*>(getOwnModuleFileName());
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            size_t length = wcslen(childCommandLine);
            appendUnits(length, L' ', 1);
        }
        appendArgument(elements[i]);
    }
}

// Up to 20 tries of removeDirectoryTree, 100 ms apart: a file that the
// application or one of its helpers still holds open goes on a later try.
// Reports nothing; a directory that outlasts the tries stays.
void cleanupTargetDirectory() {
    if (!cleanupAllowed) return;
    for (int attempt = 0; attempt < cleanupTries; ++attempt) {
        if (removeDirectoryTree(targetDirectory)) return;
        Sleep(cleanupPauseMilliseconds);
    }
}

// The three standard handles as they are now, passed on as they come (null
// or invalid ones included), so that the child writes where we would.
static void fillStartupRecord(STARTUPINFOW* startup) {
    ZeroMemory(startup, sizeof *startup);
    startup->cb = sizeof *startup;
    startup->dwFlags = STARTF_USESTDHANDLES;
    startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

// A second handle to the child that only the main flow ever uses. The
// console control handler may take the published handle, end the child and
// close that handle while we wait; waiting on a handle that another thread
// closes is undefined, and this one stays valid for the exit code. Null when
// it cannot be had.
static HANDLE privateHandleOf(HANDLE process) {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return duplicate;
}

// Lets the suspended child run, unless an ending event has come: the handler
// may have looked for a child before this one existed, and a child that ran
// on while the system ends the launcher would keep its files in use and its
// directory alive. Such a child is ended before it has run any code.
static void releaseChild(HANDLE process, HANDLE thread) {
    if (stopRequested) TerminateProcess(process, stoppedChildExitCode);
    else ResumeThread(thread);
    CloseHandle(thread);
}

// Waits for the child and reads its full 32-bit exit code. The published
// handle goes to whichever side takes it out of childProcess first; the main
// flow closes it only when it got it, and waits on its own duplicate so that
// the wait and the exit code never depend on the handler's timing. Without a
// duplicate it keeps the only handle to itself and publishes nothing.
static DWORD waitForChild(HANDLE process, HANDLE thread) {
    HANDLE own = privateHandleOf(process);
    if (own == nullptr) {
        own = process;
    } else {
        InterlockedExchangePointer(&childProcess, process);
    }
    releaseChild(own, thread);
    WaitForSingleObject(own, INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(own, &exitCode)) exitCode = exitCodeUnreadable;
    CloseHandle(own);
    HANDLE published = InterlockedExchangePointer(&childProcess, nullptr);
    if (published != nullptr) CloseHandle(published);
    return exitCode;
}

// The end of a launcher run: publish the executable's directory and the
// user's argv[0], start this executable again with the user's arguments,
// wait, remove the target directory (only after the child's handles are
// closed) and return the child's exit code, all 32 bits of it.
int relaunchAndWait() {
    setEnvironmentEverywhere(variableDirectory, getContainingDirectory(getOwnExecutablePath(false)));
    setEnvironmentEverywhere(variableArgv0, argumentVector[0]);
    const wchar_t* moduleFileName = getOwnModuleFileName();
    STARTUPINFOW startup;
    fillStartupRecord(&startup);
    buildChildCommandLine();
    PROCESS_INFORMATION child = {};
    // Suspended until it is published, so that an ending event can always
    // reach it (releaseChild).
    if (!CreateProcessW(moduleFileName, childCommandLine, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &child)) {
        fatalSystemError("Error, couldn't launch child", GetLastError());
    }
    DWORD exitCode = waitForChild(child.hProcess, child.hThread);
    cleanupTargetDirectory();
    // A stopped run ends through the system's handling of the event, which
    // follows once the handler returns, not with the child's code.
    if (stopRequested) Sleep(INFINITE);
    return static_cast<int>(exitCode);
}
