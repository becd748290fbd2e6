// Runs a launcher as its debugger, so that a crash of the launcher itself
// (an exception that nothing handles) is told apart from an exit code that it
// passes on from its child: the child is not debugged, and its faults reach
// the launcher only as a number.
#pragma once

#include <stdint.h>

#include <string>

struct WatchedRun {
    uint32_t processId = 0;
    uint32_t exitCode = 0;
    // An exception that the launcher did not handle: the launcher crashed.
    bool crashed = false;
    uint32_t exceptionCode = 0;
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
};

// Starts commandLine with standard output and error redirected to files of
// scratchDirectory and waits for it, at most timeoutMilliseconds (then it is
// terminated and timedOut is set).
WatchedRun runWatched(const std::wstring& commandLine, const std::wstring& scratchDirectory,
                      unsigned timeoutMilliseconds);
