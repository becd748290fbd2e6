// The end of a launcher run: start this executable again as the child, with
// the user's arguments re-quoted, wait for it, remove the target directory.
#pragma once

#include <stddef.h>

const size_t childCommandLineCapacity = 32768;

// The exit code of a child that a console control event stops.
const unsigned stoppedChildExitCode = 0;

// The child's command line, NUL-terminated; writable, as CreateProcessW needs.
extern wchar_t childCommandLine[childCommandLineCapacity];

// Publishes TARQEN_ONEFILE_DIRECTORY and TARQEN_ORIGINAL_ARGV0, starts the
// child, waits for it, removes the target directory; returns the child's
// 32-bit exit code (1 when it cannot be read).
int relaunchAndWait();

// Fills childCommandLine from the process's own command line, element 0
// replaced by the module file name.
void buildChildCommandLine();

// Appends one argument to childCommandLine so that a C runtime reads it back
// as exactly that argument. Aborts beyond 32767 units.
void appendArgument(const wchar_t* argument);

// Up to 20 tries of removeDirectoryTree on the target directory, 100 ms apart,
// when cleanupAllowed is set. Called by the main flow and the console handler.
void cleanupTargetDirectory();
