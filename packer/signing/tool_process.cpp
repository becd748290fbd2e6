#include "tool_process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "file_io.h"
#include "installation.h"
#include "pack_error.h"
#include "temporary_file.h"

extern char** environ;

const char* const secretForOpenssl = "fd:3";
const char* const secretPath = "/dev/fd/3";

namespace {

// The reading end of a pipe that already holds secret and whose writing end
// is closed, so that the tool reads the secret and then its end; never
// secretDescriptor itself, which the tool's dup2 must make anew to clear
// close-on-exec. -1 with errno when none can be made.
int pipeHolding(const std::string& secret) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    if (ends[0] == secretDescriptor) {
        int moved = fcntl(ends[0], F_DUPFD_CLOEXEC, secretDescriptor + 1);
        close(ends[0]);
        ends[0] = moved;
    }
    // Written before the tool starts: a secret larger than the pipe holds
    // would otherwise wait for a reader forever.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    ssize_t written = ends[0] < 0 ? -1 : write(ends[1], secret.data(), secret.size());
    int reason = errno;
    close(ends[1]);
    if (written != static_cast<ssize_t>(secret.size())) {
        if (ends[0] >= 0) close(ends[0]);
        errno = written < 0 ? reason : EMSGSIZE;
        return -1;
    }
    return ends[0];
}

}  // namespace

pid_t startTool(const std::vector<std::string>& arguments, const std::string& log, mode_t logMode,
                const std::function<std::string(const std::string& reason)>& notStarted, const std::string* secret) {
    int secretPipe = -1;
    if (secret) {
        secretPipe = pipeHolding(*secret);
        if (secretPipe < 0) failInternally("the password or PIN cannot be handed to " + arguments[0] + ": " + strerror(errno));
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, logMode);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (secretPipe >= 0) posix_spawn_file_actions_adddup2(&actions, secretPipe, secretDescriptor);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (secretPipe >= 0) close(secretPipe);
    if (error != 0) failInternally(notStarted(strerror(error)));
    return pid;
}

int waitForTool(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolResult runTool(const std::vector<std::string>& arguments, const std::string& workDir, const char* what,
                   const std::string* secret) {
    TemporaryFile log(workDir + "/" + what + ".log");
    pid_t pid = startTool(arguments, log.path(), 0600, [&](const std::string& reason) {
        return arguments[0] + " could not be started: " + reason + " (" + missingToolRemedy(arguments[0]) + ")";
    }, secret);
    int status = waitForTool(pid);
    return ToolResult{status, readWholeFile(log.path()).value_or("")};
}

std::string firstReason(const std::string& text) {
    std::istringstream lines(text);
    std::string line, first;
    while (std::getline(lines, line)) {
        if (line.empty() || line.rfind("Connecting to", 0) == 0) continue;
        if (first.empty()) first = line;
        if (line.find("ailure") != std::string::npos || line.find("rror") != std::string::npos ||
            line.find("ailed") != std::string::npos) {
            return line;
        }
    }
    return first.empty() ? "no reason given" : first;
}
