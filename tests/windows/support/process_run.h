// Runs real Windows processes the way a user's shell would, with standard
// output and standard error redirected to two files, and reads back what the
// user sees: both texts and the full 32-bit exit code.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct ProcessResult {
    uint32_t exitCode = 0;
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;
};

struct ProcessOptions {
    // Variables to set (or, with an empty value, to remove) in the child's
    // environment on top of this process's own.
    std::map<std::wstring, std::wstring> environment;
    std::wstring currentDirectory;
    unsigned timeoutMilliseconds = 120000;
    // Started with the limited token linked to this process's own, as a
    // standard user's start: Wine gives every process an administrator's
    // elevated token.
    bool withoutElevation = false;
};

// How a process ended and what it wrote, for the message of a failed
// assertion: one failed run must be enough to tell what happened.
std::string describeResult(const ProcessResult& result);

// Starts commandLine (the program is its first argument, as CreateProcessW
// reads it) and waits for it.
ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options = {});

// A process started by startProcess: its handle and id, and the files that
// receive its standard output and standard error.
struct StartedProcess {
    void* process = nullptr;
    unsigned long id = 0;
    std::wstring outputPath, errorPath;
    // The run-wide slot of its process tree (see process_trees.h), held
    // until finishProcess.
    std::shared_ptr<class ProcessTreeSlot> treeSlot;
};

// Starts commandLine as runProcess does, without waiting; process is null
// (and errorPath names nothing) when it cannot be started. It waits first for
// a slot of the run's bound on process trees; finish it on the same thread.
StartedProcess startProcess(const std::wstring& commandLine, const ProcessOptions& options = {});

// Waits for a started process (up to the timeout, then ends it), closes it,
// gives its tree's slot back and reads what it wrote.
ProcessResult finishProcess(StartedProcess& started, unsigned timeoutMilliseconds = 120000);

// What a started process has written to standard output so far.
std::string outputSoFar(const StartedProcess& started);

// Delivers a console control event to a process as the system does: a
// thread of the process starts at kernelbase's CtrlRoutine with the event
// number, and runs the registered handlers. False when it cannot be done, or
// when the system has not done it within 10 s.
bool deliverConsoleEvent(void* process, unsigned long eventType);

// Stops every thread of the process with this id and returns once each has
// stopped, not merely been asked to (a thread may first finish a system call
// it is in); false, with every thread let run again, when one could not be
// stopped. A thread that the process starts meanwhile is not stopped.
bool freezeProcess(unsigned long processId);

// Lets every thread of the process run again after freezeProcess.
void thawProcess(unsigned long processId);

// Quotes one argument so that the C runtime reads it back unchanged.
std::wstring quoteArgument(const std::wstring& argument);

// Joins program and arguments into a command line with quoteArgument.
std::wstring commandLineOf(const std::vector<std::wstring>& arguments);

// Windows form of a Unix path of the build tree (Wine maps / to Z:\).
std::wstring windowsPathOfUnix(const std::string& unixPath);

// This test program's own path.
std::wstring ownProgramPath();

// Removes a file or tree that a test made, read-only files included; a link
// is removed itself, never followed (Wine's Unix symlinks to directories
// stay: see directory_links.h).
void removeTestTree(const std::wstring& path);

// Unique scratch directory for one test, created empty under the prefix's
// temporary directory.
std::wstring freshScratchDirectory(const std::wstring& name);

// The run_* directories under C:\tarqen-tests\<product>, where the test
// launchers' target spec puts the runs of product.
std::vector<std::wstring> runDirectories(const std::string& product);

// Whole file as bytes; empty when it cannot be read.
std::string readWholeFile(const std::wstring& path);
bool writeWholeFile(const std::wstring& path, const std::string& bytes);
bool pathExists(const std::wstring& path);

// The system's text for an error code as FormatMessageW gives it, its line
// end included; empty when the system has none.
std::string systemTextOf(unsigned long errorCode);

// The line that a report in the system error form writes for message and
// errorCode into a redirected file (the C runtime writes its line feed as
// CR LF).
std::string systemErrorReport(const std::string& message, unsigned long errorCode);

// UTF-8 form of wide text, for assertions and messages.
std::string narrowUtf8(const std::wstring& text);
std::wstring widenUtf8(const std::string& text);
