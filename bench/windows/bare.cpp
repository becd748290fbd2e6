// The reference for a process start under Wine: a GUI program with the
// launcher's link settings and nothing to do.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return 0;
}
