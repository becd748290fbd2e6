// The reference for one start of a launcher under Wine: a GUI program with
// the launcher's link settings that imports what the launcher imports
// (KERNEL32, msvcrt, SHELL32) and calls into SHELL32, so that the loader
// loads it as it does for the launcher, and does nothing else.
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    return arguments != nullptr ? 0 : 1;
}
