// The packer's process on POSIX.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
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

std::string unguessableText() {
    unsigned char bytes[8];
    // Eight bytes never wait for the pool, and a short read cannot happen
    // below 256 bytes; without them no safe name can be made.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) abort();
    char text[17];
    for (size_t i = 0; i < sizeof bytes; ++i) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO); }

void onInterruption(void (*handler)()) {
    interruptionHandler = handler;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, onSignal);
}
