// The probe application: a real application DLL for the end-to-end tests
// (and, linked into exe_probe.cpp, a real application EXE).
// It reports what it received and found, then does what its first argument
// asks: end with a code, crash, sleep, write on both streams, wait for a
// console event, report every file with its digest, start the executable
// again from inside the run (in its directory as it is, changed, or another),
// start another program and sleep, report its start-up record, or load a
// plugin by its bare name at run time.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <string>

#include "child_start.h"
#include "file_tree.h"
#include "probe_report.h"

extern "C" __declspec(dllimport) const wchar_t* probeDependencyIdentity();
// A delay import: probe_plugin.dll is loaded by its bare name at the first
// call (delay-plugin), through the process's own DLL search, and a probe
// that never calls it needs no such DLL.
extern "C" __declspec(dllimport) const wchar_t* probePluginIdentity();

namespace {

const char* const coordinationVariables[] = {
    "TARQEN_ONEFILE_PARENT",    "TARQEN_ONEFILE_START",  "TARQEN_ONEFILE_TIME_US",
    "TARQEN_ONEFILE_RANDOM",    "TARQEN_ONEFILE_DIRECTORY", "TARQEN_ORIGINAL_ARGV0",
};

std::wstring wide(const char* text) {
    std::wstring result;
    while (*text) result += wchar_t(*text++);
    return result;
}

// Each variable as the process environment and as this process's C runtime
// see it: "env NAME" / "crtenv NAME", or "unset NAME" / "crtunset NAME".
void reportVariables() {
    for (const char* name : coordinationVariables) {
        static wchar_t value[32768];
        std::wstring wideName = wide(name);
        if (GetEnvironmentVariableW(wideName.c_str(), value, 32768) > 0) {
            reportLine(("env " + std::string(name)).c_str(), value);
        } else {
            reportLine(("unset " + std::string(name)).c_str(), L"");
        }
        const wchar_t* seen = _wgetenv(wideName.c_str());
        if (seen) {
            reportLine(("crtenv " + std::string(name)).c_str(), seen);
        } else {
            reportLine(("crtunset " + std::string(name)).c_str(), L"");
        }
    }
}

// Every file below directory, as a path relative to it.
void reportFiles(const std::wstring& directory) {
    walkTree(directory, [](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) reportLine("file", relative.c_str());
    });
}

// Every file below directory as "digest PATH SIZE HASH".
void reportDigests(const std::wstring& directory) {
    for (const std::wstring& line : digestLinesBelow(directory)) reportLine("digest", line.c_str());
}

// Starts commandLine with our standard handles; with inheritHandles the
// child also holds every inheritable handle we have.
HANDLE start(std::wstring commandLine) {
    STARTUPINFOW startup = startupWithOurHandles();
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        return nullptr;
    }
    CloseHandle(child.hThread);
    return child.hProcess;
}

enum class Nested { same, changed, elsewhere };

// nested: starts the executable again ("env"), which must be a host run in
// this same directory. nested-changed: removes data\one.txt first, so that
// the second start finds the directory changed; once it has ended, reports
// the files left ("file"), which it must not have restored. nested-elsewhere:
// the second start gets another random part, so it looks for the application
// in a directory that does not exist.
int startNested(const wchar_t* dllPath, Nested how) {
    std::wstring directory = directoryOf(dllPath);
    if (how == Nested::changed) DeleteFileW((directory + L"\\data\\one.txt").c_str());
    if (how == Nested::elsewhere) SetEnvironmentVariableW(L"TARQEN_ONEFILE_RANDOM", L"AAAAAAAAAAA");
    wchar_t executable[32768];
    GetModuleFileNameW(nullptr, executable, 32768);
    HANDLE child = start(L"\"" + std::wstring(executable) + L"\" env");
    if (child == nullptr) return 103;
    WaitForSingleObject(child, INFINITE);
    DWORD code = 104;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    if (how == Nested::changed) reportFiles(directory);
    return int(code);
}

// spawn-sleep MS LINE: starts LINE, a program of its own, reports its id as
// "spawned", then sleeps and reports "woke": what outlives the application
// and what the application would do later.
int spawnAndSleep(const wchar_t* milliseconds, const wchar_t* commandLine) {
    HANDLE spawned = start(commandLine);
    if (spawned == nullptr) return 105;
    reportLine("spawned", std::to_wstring(GetProcessId(spawned)).c_str());
    CloseHandle(spawned);
    Sleep(wcstoul(milliseconds, nullptr, 10));
    reportLine("woke", L"");
    return 0;
}

// The show state that the start-up record gives the application's windows.
void reportStartupRecord() {
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    bool given = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0;
    reportLine("show", given ? std::to_wstring(startup.wShowWindow).c_str() : L"none");
}

// Ctrl+C and the other console events, as an application of its own sees
// them: reported, then left to the system's default handling, which ends
// the process.
BOOL WINAPI reportConsoleEvent(DWORD eventType) {
    reportLine("ctrl", std::to_wstring(eventType).c_str());
    return FALSE;
}

// console-exit: an application that handles Ctrl+C itself, says so and
// ends with 1; console-ignore: one that says so and goes on.
BOOL WINAPI exitAtConsoleEvent(DWORD eventType) {
    reportLine("ctrl", std::to_wstring(eventType).c_str());
    fflush(stdout);
    ExitProcess(1);
}

BOOL WINAPI ignoreConsoleEvent(DWORD eventType) {
    reportLine("ctrl", std::to_wstring(eventType).c_str());
    return TRUE;
}

// streams: alternate lines on standard output and standard error, each
// written out at once, so that one stream given for both shows their order.
void writeBothStreams() {
    for (int i = 1; i <= 6; ++i) {
        FILE* stream = i % 2 ? stdout : stderr;
        fprintf(stream, "line %d on %s\n", i, i % 2 ? "stdout" : "stderr");
        fflush(stream);
    }
}

// plugin: loads probe_plugin.dll by its bare name, as an application loads
// a plugin that it ships beside itself, and reports the copy it got; 106,
// with the system's error, when none can be loaded.
int loadPlugin() {
    HMODULE plugin = LoadLibraryW(L"probe_plugin.dll");
    if (plugin == nullptr) {
        reportLine("plugin error", std::to_wstring(GetLastError()).c_str());
        return 106;
    }
    typedef const wchar_t* (*Identity)();
    Identity identity =
        reinterpret_cast<Identity>(reinterpret_cast<void*>(GetProcAddress(plugin, "probePluginIdentity")));
    reportLine("plugin", identity != nullptr ? identity() : L"");
    return 0;
}

}  // namespace

extern "C" int probeEntry(int argumentCount, wchar_t** argumentVector, const wchar_t* dllPath) {
    for (int i = 0; i < argumentCount; ++i) reportLine("arg", argumentVector[i]);
    reportLine("dll", dllPath);
    reportLine("dependency", probeDependencyIdentity());
    wchar_t dependencyPath[32768] = L"";
    GetModuleFileNameW(GetModuleHandleW(L"probe_dep.dll"), dependencyPath, 32768);
    reportLine("dependency path", dependencyPath);
    reportLine("pid", std::to_wstring(GetCurrentProcessId()).c_str());
    std::wstring command = argumentCount > 1 ? argumentVector[1] : L"";
    if (command == L"exit" && argumentCount > 2) return int(wcstoul(argumentVector[2], nullptr, 0));
    if (command == L"crash") {
        *static_cast<volatile int*>(nullptr) = 1;
        return 0;
    }
    if (command == L"env") {
        reportVariables();
        reportFiles(directoryOf(dllPath));
        return 0;
    }
    if (command == L"digest") {
        reportDigests(directoryOf(dllPath));
        return 0;
    }
    if (command == L"sleep" && argumentCount > 2) {
        Sleep(wcstoul(argumentVector[2], nullptr, 10));
        reportLine("woke", L"");
        return argumentCount > 3 ? int(wcstoul(argumentVector[3], nullptr, 0)) : 0;
    }
    if (command == L"spawn-sleep" && argumentCount > 3) return spawnAndSleep(argumentVector[2], argumentVector[3]);
    if (command == L"startup") {
        reportStartupRecord();
        return 0;
    }
    if (command == L"streams") {
        writeBothStreams();
        return argumentCount > 2 ? int(wcstoul(argumentVector[2], nullptr, 0)) : 0;
    }
    // console-handler: a handler of the application's own, then a wait that
    // only a console event ends early.
    if (command == L"console-handler") {
        if (!SetConsoleCtrlHandler(reportConsoleEvent, TRUE)) return 105;
        reportLine("handler", L"");
        Sleep(30000);
        reportLine("woke", L"");
        return 3;
    }
    if (command == L"console-exit" || command == L"console-ignore") {
        if (!SetConsoleCtrlHandler(command == L"console-exit" ? exitAtConsoleEvent : ignoreConsoleEvent, TRUE))
            return 105;
        reportLine("handler", L"");
        Sleep(30000);
        reportLine("woke", L"");
        return 3;
    }
    if (command == L"plugin") return loadPlugin();
    // A plugin that cannot be loaded ends the probe with the delay load's
    // exception, as it ends any application.
    if (command == L"delay-plugin") {
        reportLine("plugin", probePluginIdentity());
        return 0;
    }
    if (command == L"nested") return startNested(dllPath, Nested::same);
    if (command == L"nested-changed") return startNested(dllPath, Nested::changed);
    if (command == L"nested-elsewhere") return startNested(dllPath, Nested::elsewhere);
    return 0;
}
