// The reference for what an application receives: a program started
// directly, with the launcher's C runtime, subsystem and wildcard setting,
// that reports the argument vector its C runtime split.
#include <windows.h>

#include "probe_report.h"

extern "C" {
int _dowildcard = -1;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    for (int i = 0; i < __argc; ++i) reportLine("arg", __wargv[i]);
    return 0;
}
