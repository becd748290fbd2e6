#include "console_control.h"

// Not yet: no handler.
void registerConsoleControlHandler() {}
BOOL WINAPI consoleControlHandler(DWORD) {
    return FALSE;
}
