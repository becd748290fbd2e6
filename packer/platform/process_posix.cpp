// The packer's process on POSIX.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "process.h"

namespace {

// Written once, before any signal can arrive; read by the signal handler.
void (*interruptionHandler)() = nullptr;

void onSignal(int signal) {
    if (interruptionHandler) interruptionHandler();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

std::string ownExecutablePath() {
    char self[PATH_MAX];
    return realpath("/proc/self/exe", self) ? self : "";
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO); }

void onInterruption(void (*handler)()) {
    interruptionHandler = handler;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, onSignal);
}
