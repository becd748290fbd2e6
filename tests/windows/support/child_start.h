// The two ways test programs hand standard handles to a child they start
// themselves: two files (what a user's shell redirection gives), or this
// process's own handles.
#pragma once

#include <windows.h>

#include <string>

// A start-up record that hands the child this process's own standard
// handles. Inline: the probe application, which links none of the test
// support, starts its children the same way.
inline STARTUPINFOW startupWithOurHandles() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return startup;
}

// Starts commandLine with these three handles (inheritable ones) as its
// standard input, output and error, without a slot of the run's bound (a
// console test's single process); the process handle, or null when it
// cannot be started.
HANDLE startWithHandles(const std::wstring& commandLine, HANDLE input, HANDLE output, HANDLE error);

// Fills startup so that the child reads NUL and writes its standard output
// and standard error into the two files, created empty. The handles are
// inheritable; closeRedirection closes them once the child has been created.
void redirectToFiles(STARTUPINFOW& startup, const std::wstring& outputPath, const std::wstring& errorPath);
void closeRedirection(const STARTUPINFOW& startup);

// Starts this program again, its own path as the application name, with
// commandLine (writable, as CreateProcessW needs) and this process's standard
// handles; waits for it and returns its exit code, or failureCode when it
// cannot be started or its code cannot be read.
DWORD runOwnProgramWithOurHandles(wchar_t* commandLine, DWORD failureCode);
