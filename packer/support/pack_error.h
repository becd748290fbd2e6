// How the packer fails: every failure carries its exit code and one message
// that names the file and the reason; main() prints it and exits. A refusal
// of a value also says which option it blames, as data, so that a caller
// that adds to the message (where the value came from) never has to find
// the option in its text again.
#pragma once

#include <string>

struct PackError {
    int exitCode;
    std::string message;
    std::string blamedOption;  // the option whose value is refused; empty for other faults
};

// Bad input (exit 1): the user can fix it; nothing has been written.
[[noreturn]] inline void refuse(const std::string& message) { throw PackError{1, message, ""}; }

// Bad input (exit 1) in the value of option; message names it too.
[[noreturn]] inline void refuseValue(const std::string& option, const std::string& message) {
    throw PackError{1, message, option};
}

// Internal failure (exit 2): a tool, the file system or the build tree failed.
[[noreturn]] inline void failInternally(const std::string& message) { throw PackError{2, message, ""}; }
