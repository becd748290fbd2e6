// The application DLL of the bench payloads and the robustness fixtures.
// What it does is chosen by its first argument:
//   (none)              return 0
//   exit N              return N
//   crash               write through a null pointer
//   sleep MS            sleep, then return 0
//   kill-launcher       end the launcher that waits for this host run, then
//                       return 0: a run timed from outside stops at the entry
//                       (noted for the bench's phase launcher, see noteEntry)
//   serve FILE          write the coordination variables to FILE, then wait
//                       until FILE.stop exists: keeps a launcher alive so that
//                       host runs can be started against it
//   hold MS             start this executable again (a host run) that holds
//                       a file of the target directory open for MS, return 0
//   holder PATH MS      the holder of "hold"
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

static bool is(const wchar_t* argument, const wchar_t* name) {
    return argument && wcscmp(argument, name) == 0;
}

static int numberOf(int argc, wchar_t** argv, int index) {
    return index < argc ? static_cast<int>(wcstol(argv[index], nullptr, 10)) : 0;
}

static DWORD launcherProcessId() {
    wchar_t value[64];
    DWORD length = GetEnvironmentVariableW(L"TARQEN_ONEFILE_PARENT", value, 64);
    return length > 0 && length < 64 ? static_cast<DWORD>(wcstoul(value, nullptr, 10)) : 0;
}

// For the bench's phase launcher: the moment the application is entered,
// appended as "application entry MICROSECONDS" (Unix time) to the file that
// TARQEN_BENCH_PHASES names, when it names one.
static void noteEntry() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    wchar_t path[4096];
    DWORD length = GetEnvironmentVariableW(L"TARQEN_BENCH_PHASES", path, 4096);
    if (length == 0 || length >= 4096) return;
    unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    char line[128];
    int size = snprintf(line, sizeof line, "application entry %lld\n",
                        static_cast<long long>((ticks - 116444736000000000ULL) / 10));
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

static int killLauncher() {
    noteEntry();
    HANDLE launcher = OpenProcess(PROCESS_TERMINATE, FALSE, launcherProcessId());
    if (!launcher) return 1;
    TerminateProcess(launcher, 0);
    CloseHandle(launcher);
    return 0;
}

static int serve(const wchar_t* file) {
    const wchar_t* names[] = {L"TARQEN_ONEFILE_PARENT", L"TARQEN_ONEFILE_START", L"TARQEN_ONEFILE_TIME_US",
                              L"TARQEN_ONEFILE_RANDOM", L"TARQEN_ONEFILE_DIRECTORY", L"TARQEN_ORIGINAL_ARGV0"};
    FILE* out = _wfopen(file, L"w");
    if (!out) return 1;
    for (const wchar_t* name : names) {
        wchar_t value[4096];
        DWORD length = GetEnvironmentVariableW(name, value, 4096);
        if (length > 0 && length < 4096) fwprintf(out, L"%ls=%ls\n", name, value);
    }
    fclose(out);
    std::wstring stop = std::wstring(file) + L".stop";
    while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    return 0;
}

static int hold(const wchar_t* dllPath, int milliseconds) {
    std::wstring path = dllPath;
    path = path.substr(0, path.rfind(L'\\')) + L"\\held.txt";
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring line = L"\"" + std::wstring(self) + L"\" holder \"" + path + L"\" " + std::to_wstring(milliseconds);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 1;
    // The holder signals once the file is open, so the launcher's clean-up
    // surely meets it; a loaded machine may take seconds to start it.
    std::wstring readyPath = path + L".ready";
    for (int i = 0; i < 6000 && GetFileAttributesW(readyPath.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

static int holder(const wchar_t* path, int milliseconds) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::wstring readyPath = std::wstring(path) + L".ready";
    HANDLE ready = CreateFileW(readyPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    Sleep(milliseconds);
    CloseHandle(file);
    return 0;
}

extern "C" __declspec(dllexport) int applicationEntry(int argc, wchar_t** argv, const wchar_t* dllPath) {
    const wchar_t* mode = argc > 1 ? argv[1] : nullptr;
    if (is(mode, L"exit")) return numberOf(argc, argv, 2);
    if (is(mode, L"crash")) {
        *static_cast<volatile int*>(nullptr) = 1;
        return 0;
    }
    if (is(mode, L"sleep")) {
        Sleep(numberOf(argc, argv, 2));
        return 0;
    }
    if (is(mode, L"kill-launcher")) return killLauncher();
    if (is(mode, L"serve") && argc > 2) return serve(argv[2]);
    if (is(mode, L"hold")) return hold(dllPath, numberOf(argc, argv, 2));
    if (is(mode, L"holder") && argc > 3) return holder(argv[2], numberOf(argc, argv, 3));
    return 0;
}
