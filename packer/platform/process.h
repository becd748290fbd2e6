// What the packer asks of its own process: its path, its id, whether a
// user watches its progress, what ends it early, and its entry. One
// implementation per host (process_posix.cpp, process_windows.cpp).
#pragma once

#include <string>

// The packer's own executable, its links resolved, for the files that lie
// beside it; empty when the system cannot say.
std::string ownExecutablePath();

// The id of this process, for names that no other run uses at once.
unsigned long processId();

// A line of text that names this process and no other, ever: its id with
// the moment it started (and, on Linux, the boot), since ids are reused.
std::string processIdentity();

// Whether the process that identity (of processIdentity()) names still
// runs; false for text that names no process.
bool processIsAlive(const std::string& identity);

// 16 hexadecimal digits from the system's random source: part of a name in
// a folder that other users can write, which none of them can have taken
// in advance the way they can take the next process ids.
std::string unguessableText();

// Whether standard error is a terminal (or a console), where progress is
// shown.
bool standardErrorIsTerminal();

// Runs handler when the user or the system interrupts the run (SIGINT,
// SIGTERM, SIGHUP and every other signal that would end it and can be
// caught; a SIGKILL leaves what the next run removes; on Windows, Ctrl+C, Ctrl+Break and the console's
// closing), then ends the run as the interruption would have. The handler
// may only remove files.
void onInterruption(void (*handler)());

// The packer's work, called by the host's entry with the command line as
// UTF-8 (on Windows converted from the wide command line).
int packerMain(int argc, char** argv);
