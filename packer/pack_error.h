// How the packer fails: every failure carries its exit code and one message
// that names the file and the reason; main() prints it and exits.
#pragma once

#include <string>

struct PackError {
    int exitCode;
    std::string message;
};

// Bad input (exit 1): the user can fix it; nothing has been written.
[[noreturn]] inline void refuse(const std::string& message) { throw PackError{1, message}; }

// Internal failure (exit 2): a tool, the file system or the build tree failed.
[[noreturn]] inline void failInternally(const std::string& message) { throw PackError{2, message}; }
