// Runs a launcher as its debugger, so that a crash of the launcher itself
// (an exception that nothing handles) is told apart from an exit code that it
// passes on from its child: the child is not debugged, and its faults reach
// the launcher only as a number.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>

struct WatchedRun {
    uint32_t processId = 0;
    uint32_t exitCode = 0;
    // An exception that the launcher did not handle: the launcher crashed.
    bool crashed = false;
    uint32_t exceptionCode = 0;
    bool timedOut = false;
    // At the time limit the launcher still waited for a child (a host run
    // whose application hangs): the child was ended with childEndCode, and
    // the launcher given a further while to end in order.
    bool childEndedFromOutside = false;
    std::string standardOutput;
    std::string standardError;
    // When the launcher started and ended (FILETIME units); 0 when they
    // cannot be read.
    uint64_t creationTime = 0;
    uint64_t exitTime = 0;
};

const uint32_t childEndCode = 0xDEADC0DE;

// When a process was created (FILETIME units); 0 when it cannot be read.
uint64_t creationTimeOf(unsigned long processId);

// The processes (id and image name) that parent started while it ran:
// parent id parent and created between parentCreated and parentExited.
// Wine hands the id of an ended process to the next one soon, and keeps its
// own services (started by whichever process came first) for the whole
// run: a parent id alone names processes of other tests and of Wine.
std::map<unsigned long, std::wstring> childrenOf(unsigned long parent, uint64_t parentCreated,
                                                 uint64_t parentExited = UINT64_MAX);

// Whether the process has loaded a module of that file name (any case): a
// child that has loaded the application DLL is past its own creation and in
// the application.
bool hasLoadedModule(unsigned long processId, const std::wstring& moduleName);

// Starts commandLine with standard output and error redirected to files of
// scratchDirectory and waits for it, at most timeoutMilliseconds. Then the
// launcher's children are ended; a launcher that has none, or that does not
// end within a further while, is terminated and timedOut is set.
// startedProcessId, when given, receives the launcher's process id as soon
// as it runs.
WatchedRun runWatched(const std::wstring& commandLine, const std::wstring& scratchDirectory,
                      unsigned timeoutMilliseconds, std::atomic<uint32_t>* startedProcessId = nullptr);
