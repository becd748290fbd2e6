// The process entry of a console launcher (packed with --console): the wide
// console entry, which the C runtime's start-up calls after splitting the
// command line. It runs the same sequence as the GUI entry, which uses none
// of its parameters. This file is a library of its own, linked only into
// console images: in the launcher library, its wmain would replace the C
// runtime's own that calls wWinMain, and change every GUI image.
#include <windows.h>

int wmain(int, wchar_t**) {
    return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWDEFAULT);
}
