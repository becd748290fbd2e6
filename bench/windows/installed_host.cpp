// The reference "installed" start of a DLL application: a bare GUI program
// placed in an ordinary folder beside the application's files, linked like
// the launcher (KERNEL32, msvcrt, SHELL32), that loads bench_app.dll from
// its own folder and calls its ordinal-1 entry with its own arguments, as a
// host program of an installed application would.
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

typedef int (*ApplicationEntry)(int, wchar_t**, const wchar_t*);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    static wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (length == 0 || slash == nullptr || wcslen(path) + 16 >= 32768) return 101;
    wcscpy(slash + 1, L"bench_app.dll");
    HMODULE application = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (application == nullptr) return 102;
    FARPROC entry = GetProcAddress(application, MAKEINTRESOURCEA(1));
    if (entry == nullptr) return 103;
    // The launcher calls into SHELL32 as well; so the loader's work is alike.
    int count = 0;
    if (CommandLineToArgvW(GetCommandLineW(), &count) == nullptr) return 104;
    return reinterpret_cast<ApplicationEntry>(reinterpret_cast<void*>(entry))(__argc, __wargv, path);
}
