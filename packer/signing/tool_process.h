// The external tools that the packer runs (the cross compiler, the resource
// compiler and the linker; openssl and osslsigncode): each started with its
// standard input from /dev/null and its output kept in a log file, for the
// message of a failure.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A password or PIN reaches the one tool that needs it through a pipe that
// only that tool holds, as this descriptor; its arguments name it as
// secretForOpenssl (openssl's -passin) or secretPath (a tool that takes a
// file). No secret is ever in a tool's environment or in a file.
constexpr int secretDescriptor = 3;
extern const char* const secretForOpenssl;
extern const char* const secretPath;

// Starts arguments[0], looked up along PATH, with standard output and error
// into log, created with logMode (less the umask), and with secret (when
// not null) readable from secretDescriptor. A tool that cannot be started
// is an internal failure (exit 2) with the message that notStarted makes of
// the system's reason. Returns its process id.
pid_t startTool(const std::vector<std::string>& arguments, const std::string& log, mode_t logMode,
                const std::function<std::string(const std::string& reason)>& notStarted,
                const std::string* secret = nullptr);

// Waits for the tool to end: its exit status, or -1 when it did not end by
// itself.
int waitForTool(pid_t pid);

struct ToolResult {
    int status;  // the exit status, or -1 when it did not end by itself
    std::string output;
};

// Runs a tool to its end with its standard output and error in a log of
// workDir (what.log, removed afterwards) and standard input from /dev/null:
// for the tools that the packer asks for an answer (openssl, osslsigncode).
// A tool that cannot be started is an internal failure naming ./tarqen setup.
ToolResult runTool(const std::vector<std::string>& arguments, const std::string& workDir, const char* what,
                   const std::string* secret = nullptr);

// The tool's first line that says what went wrong, for a one-line message.
std::string firstReason(const std::string& text);
