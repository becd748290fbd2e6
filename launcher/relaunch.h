// The end of a launcher run: start this executable again as the child (or,
// for an application EXE, that EXE: executable_start.h), with the user's
// arguments as typed, wait for it, remove the target directory.
#pragma once

#include <stddef.h>

const size_t childCommandLineCapacity = 32768;

// The child's command line, NUL-terminated; writable, as CreateProcessW needs.
extern wchar_t childCommandLine[childCommandLineCapacity];

// Publishes TARQEN_ONEFILE_DIRECTORY and TARQEN_ORIGINAL_ARGV0, starts the
// child, waits for it, removes the target directory; returns the child's
// 32-bit exit code (1 when it cannot be read).
int relaunchAndWait();

// Fills childCommandLine with the module file name in quotes and the
// process's own command line after its element 0, unchanged. Aborts beyond
// 32767 units.
void buildChildCommandLine();

// The same with program in place of the module file name.
void buildCommandLineFor(const wchar_t* program);

// Publishes TARQEN_ONEFILE_DIRECTORY (this executable's folder) and
// TARQEN_ORIGINAL_ARGV0 (argv[0] as the user gave it), for the application.
void publishApplicationVariables();

// relaunchAndWait with program as the child: publishes the two variables,
// starts program with buildCommandLineFor(program), our standard handles,
// show state, environment and current directory, in our job; waits, removes
// the target directory and returns the child's exit code. A program that
// cannot be started is reported (childNotLaunched, exit 2).
int startChildAndWait(const wchar_t* program);

// The rest of line behind element 0 and the blanks and tabs after it, with
// element 0 ended as the C runtime ends it.
const wchar_t* argumentsAfterProgramName(const wchar_t* line);
