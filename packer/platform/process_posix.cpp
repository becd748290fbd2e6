// The packer's process on POSIX.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

namespace {

// The start time of process pid in clock ticks since the boot (field 22 of
// /proc/<pid>/stat, counted behind the name, which may hold any byte);
// empty when there is no such process.
std::string startTimeOf(unsigned long pid) {
    FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return "";
    char line[4096];
    size_t got = fread(line, 1, sizeof line - 1, stat);
    fclose(stat);
    line[got] = 0;
    const char* field = strrchr(line, ')');
    for (int skipped = 0; field && skipped < 20; ++skipped) field = strchr(field + 1, ' ');
    if (!field) return "";
    return std::string(field + 1, strcspn(field + 1, " "));
}

std::string bootId() {
    FILE* id = fopen("/proc/sys/kernel/random/boot_id", "r");
    char text[64] = "";
    if (id) {
        if (!fgets(text, sizeof text, id)) text[0] = 0;
        fclose(id);
    }
    text[strcspn(text, "\n")] = 0;
    return text;
}

}  // namespace

std::string processIdentity() {
    return std::to_string(processId()) + " " + startTimeOf(processId()) + " " + bootId();
}

bool processIsAlive(const std::string& identity) {
    unsigned long pid = 0;
    if (sscanf(identity.c_str(), "%lu", &pid) != 1 || pid == 0) return false;
    std::string start = startTimeOf(pid);
    return !start.empty() && identity == std::to_string(pid) + " " + start + " " + bootId();
}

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
    // Every signal whose default ends the process and that can be caught.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ}) {
        ::signal(signal, onSignal);
    }
}
