// The packer's process on Windows.
// rand_s, the C runtime's call of the system's random source.
#define _CRT_RAND_S
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "process.h"
#include "windows_text.h"

namespace {

// Written once, before the console can send an event; read by the
// system's thread that delivers it.
void (*interruptionHandler)() = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
    if (interruptionHandler) interruptionHandler();
    // Not handled: the system's default ends the process, as the event would have.
    return FALSE;
}

}  // namespace

std::string ownExecutablePath() {
    wchar_t buffer[32768];
    DWORD units = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (units == 0 || units >= sizeof buffer / sizeof buffer[0]) return "";
    return utf8Text(buffer, units);
}

unsigned long processId() { return GetCurrentProcessId(); }

namespace {

// The creation time of process pid as a decimal count of 100 ns; empty
// when no such process runs.
std::string creationTimeOf(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return "";
    FILETIME created, exited, kernel, user;
    DWORD code = 0;
    bool running = GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                   GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    if (!running) return "";
    return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

}  // namespace

std::string processIdentity() { return std::to_string(processId()) + " " + creationTimeOf(processId()); }

bool processIsAlive(const std::string& identity) {
    unsigned long pid = 0;
    if (sscanf(identity.c_str(), "%lu", &pid) != 1 || pid == 0) return false;
    std::string created = creationTimeOf(pid);
    return !created.empty() && identity == std::to_string(pid) + " " + created;
}

std::string unguessableText() {
    char text[17];
    for (int half = 0; half < 2; ++half) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) abort();
        snprintf(text + 8 * half, 9, "%08x", value);
    }
    return text;
}

bool standardErrorIsTerminal() {
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode) != 0;
}

void onInterruption(void (*handler)()) {
    interruptionHandler = handler;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
