// The packer's process on Windows.
#include <io.h>
#include <stdio.h>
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

bool standardErrorIsTerminal() {
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode) != 0;
}

void onInterruption(void (*handler)()) {
    interruptionHandler = handler;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
