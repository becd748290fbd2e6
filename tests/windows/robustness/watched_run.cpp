#include "watched_run.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>

#include "child_start.h"
#include "process_run.h"
#include "process_trees.h"

static uint64_t fileTimeValue(const FILETIME& time) {
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t creationTimeOf(unsigned long processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return 0;
    FILETIME created, exited, kernel, user;
    uint64_t time = GetProcessTimes(process, &created, &exited, &kernel, &user) ? fileTimeValue(created) : 0;
    CloseHandle(process);
    return time;
}

std::map<unsigned long, std::wstring> childrenOf(unsigned long parent, uint64_t parentCreated,
                                                 uint64_t parentExited) {
    std::map<unsigned long, std::wstring> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent || entry.th32ProcessID == parent) continue;
        // Wine's desktop: Wine starts it as a child of whichever process
        // first creates a window (the launcher's session-end window) while
        // none runs, and it ends by itself a few seconds after its last
        // client. Not the launcher's; Windows never starts one.
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) continue;
        HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (child == nullptr) continue;
        FILETIME created, exited, kernel, user;
        // A process that has ended (one that a handle still keeps listed) is
        // no child left running.
        bool running = WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
        if (running && GetProcessTimes(child, &created, &exited, &kernel, &user) &&
            fileTimeValue(created) >= parentCreated && fileTimeValue(created) <= parentExited)
            children[entry.th32ProcessID] = entry.szExeFile;
        CloseHandle(child);
    }
    CloseHandle(snapshot);
    return children;
}

bool hasLoadedModule(unsigned long processId, const std::wstring& moduleName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Module32FirstW(snapshot, &entry); more && !found; more = Module32NextW(snapshot, &entry))
        found = _wcsicmp(entry.szModule, moduleName.c_str()) == 0;
    CloseHandle(snapshot);
    return found;
}

// Ends every process that the launcher started; returns whether there was one.
static bool endChildrenOf(DWORD processId, uint64_t created) {
    bool found = false;
    for (const auto& [id, image] : childrenOf(processId, created)) {
        HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (child && TerminateProcess(child, childEndCode)) found = true;
        if (child) CloseHandle(child);
    }
    return found;
}

WatchedRun runWatched(const std::wstring& commandLine, const std::wstring& scratchDirectory,
                      unsigned timeoutMilliseconds, std::atomic<uint32_t>* startedProcessId) {
    ProcessTreeSlot slot;
    static std::atomic<unsigned> counter{0};
    std::wstring base = scratchDirectory + L"\\watched-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter++);
    std::wstring outPath = base + L".out", errPath = base + L".err";
    STARTUPINFOW startup;
    redirectToFiles(startup, outPath, errPath);
    PROCESS_INFORMATION process = {};
    std::wstring line = commandLine;
    WatchedRun run;
    // The debugger of a process is the thread that created it; each caller
    // thread watches its own launcher.
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                                  nullptr, &startup, &process);
    closeRedirection(startup);
    if (!started) {
        run.exitCode = 0xFFFFFFFF;
        run.standardError = "CreateProcessW failed: " + std::to_string(GetLastError());
        return run;
    }
    run.processId = process.dwProcessId;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user)) run.creationTime = fileTimeValue(created);
    if (startedProcessId) *startedProcessId = process.dwProcessId;
    ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
    bool ended = false;
    while (!ended) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 100)) {
            if (GetTickCount64() > deadline && !run.timedOut) {
                if (!run.childEndedFromOutside && endChildrenOf(process.dwProcessId, run.creationTime)) {
                    run.childEndedFromOutside = true;
                    deadline = GetTickCount64() + 15000;
                } else {
                    run.timedOut = true;
                    TerminateProcess(process.hProcess, 0xDEAD);
                }
            }
            continue;
        }
        DWORD continuation = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            // The loader's breakpoint for the debugger is continued; every
            // other exception goes back to the launcher's own handling.
            bool startBreakpoint = record.ExceptionCode == EXCEPTION_BREAKPOINT && event.u.Exception.dwFirstChance;
            if (!startBreakpoint) continuation = DBG_EXCEPTION_NOT_HANDLED;
            if (!event.u.Exception.dwFirstChance) {
                run.crashed = true;
                run.exceptionCode = record.ExceptionCode;
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            ended = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user)) run.exitTime = fileTimeValue(exited);
    run.exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.standardOutput = readWholeFile(outPath);
    run.standardError = readWholeFile(errPath);
    DeleteFileW(outPath.c_str());
    DeleteFileW(errPath.c_str());
    return run;
}
