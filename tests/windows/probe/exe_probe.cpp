// The probe as an application that ships as an EXE: the same commands and
// reports as probe.dll (probe.cpp is linked in), entered from the EXE's own
// entry with its C runtime's arguments and its own path in place of the
// DLL's. Built twice, for the console subsystem (EXE_PROBE_CONSOLE, wmain)
// and the GUI one (wWinMain), each into a folder of its own beside a
// probe_dep.dll of its own, which it imports.
#include <windows.h>

extern "C" int probeEntry(int argumentCount, wchar_t** argumentVector, const wchar_t* dllPath);

// Wildcard arguments expanded by the C runtime, as a direct start of the
// same EXE does them: the launcher must not change that.
extern "C" {
int _dowildcard = -1;
}

static wchar_t ownPath[32768];

static int runProbe() {
    GetModuleFileNameW(nullptr, ownPath, 32768);
    return probeEntry(__argc, __wargv, ownPath);
}

#ifdef EXE_PROBE_CONSOLE
int wmain(int, wchar_t**) {
    return runProbe();
}
#else
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return runProbe();
}
#endif
