#include "process_run.h"

#include "child_start.h"
#include "process_trees.h"

#include <stdio.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>

std::string narrowUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring widenUtf8(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length);
    return result;
}

std::string systemTextOf(unsigned long errorCode) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string narrow = narrowUtf8(text ? text : L"");
    LocalFree(text);
    return narrow;
}

std::string systemErrorReport(const std::string& message, unsigned long errorCode) {
    std::string text = systemTextOf(errorCode);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) text = "<unknown>";
    return message + " ([Error " + std::to_string(errorCode) + "] " + text + ")\r\n";
}

std::string readWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool writeWholeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    CloseHandle(file);
    return ok;
}

std::vector<std::wstring> runDirectories(const std::string& product) {
    std::wstring folder = L"C:\\tarqen-tests\\" + widenUtf8(product);
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((folder + L"\\run_*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return found;
    do found.push_back(folder + L"\\" + entry.cFileName);
    while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return found;
}

bool pathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring ownProgramPath() {
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return std::wstring(path, length);
}

std::wstring windowsPathOfUnix(const std::string& unixPath) {
    std::wstring path = L"Z:" + widenUtf8(unixPath);
    for (wchar_t& unit : path)
        if (unit == L'/') unit = L'\\';
    return path;
}

void removeTestTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (listing != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") removeTestTree(path + L"\\" + name);
            } while (FindNextFileW(listing, &found));
            FindClose(listing);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path.c_str());
        else DeleteFileW(path.c_str());
    }
}

std::wstring freshScratchDirectory(const std::wstring& name) {
    wchar_t temporary[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temporary);
    std::wstring path = std::wstring(temporary) + L"tarqen-tests";
    CreateDirectoryW(path.c_str(), nullptr);
    path += L"\\" + name + L"-" + std::to_wstring(GetCurrentProcessId());
    removeTestTree(path);
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// Calls act with a handle to every thread of the process; false when the
// threads cannot be listed or act fails for one (the rest are still acted
// on). A thread that has ended since the listing is left out.
static bool forEachThreadOf(unsigned long processId, bool (*act)(HANDLE thread)) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool all = true;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != processId) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            if (GetLastError() != ERROR_INVALID_PARAMETER) all = false;
            continue;
        }
        all = act(thread) && all;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return all;
}

static bool hasEnded(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// Asks the thread to stop and waits until it has: its context can be read
// only then. A thread that is just starting or ending may refuse for a
// moment; up to a second.
static bool stopThread(HANDLE thread) {
    if (SuspendThread(thread) == DWORD(-1)) return hasEnded(thread);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(thread, &context) || hasEnded(thread)) return true;
        Sleep(1);
    }
    return false;
}

bool freezeProcess(unsigned long processId) {
    bool frozen = forEachThreadOf(processId, stopThread);
    if (!frozen) thawProcess(processId);
    return frozen;
}

void thawProcess(unsigned long processId) {
    forEachThreadOf(processId, [](HANDLE thread) { return ResumeThread(thread) != DWORD(-1); });
}

std::wstring quoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += unit;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::wstring commandLineOf(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty()) line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

static std::wstring environmentBlockWith(const std::map<std::wstring, std::wstring>& changes) {
    std::map<std::wstring, std::wstring> variables;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        if (value.empty()) variables.erase(name);
        else variables[name] = value;
    }
    std::wstring result;
    for (const auto& [name, value] : variables) result += name + L"=" + value + L'\0';
    return result + L'\0';
}

// The limited token linked to this process's elevated one; null when there
// is none.
static HANDLE limitedToken() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
    TOKEN_LINKED_TOKEN linked = {};
    DWORD length = 0;
    bool read = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &length) != 0;
    CloseHandle(own);
    return read ? linked.LinkedToken : nullptr;
}

StartedProcess startProcess(const std::wstring& commandLine, const ProcessOptions& options) {
    static const std::wstring runDirectory = freshScratchDirectory(L"run");
    static std::atomic<unsigned> counter{0};
    std::wstring base = runDirectory + L"\\" + std::to_wstring(counter++);
    StartedProcess started;
    started.treeSlot = std::make_shared<ProcessTreeSlot>();
    started.outputPath = base + L".out";
    started.errorPath = base + L".err";
    STARTUPINFOW startup;
    redirectToFiles(startup, started.outputPath, started.errorPath);
    PROCESS_INFORMATION process = {};
    std::wstring line = commandLine;
    std::wstring environment = environmentBlockWith(options.environment);
    const wchar_t* directory = options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str();
    HANDLE limited = options.withoutElevation ? limitedToken() : nullptr;
    BOOL created = FALSE;
    if (options.withoutElevation && limited == nullptr) {
        SetLastError(ERROR_NO_TOKEN);
    } else if (limited != nullptr) {
        created = CreateProcessAsUserW(limited, nullptr, line.data(), nullptr, nullptr, TRUE,
                                       CREATE_UNICODE_ENVIRONMENT, environment.data(), directory, &startup, &process);
    } else {
        created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 environment.data(), directory, &startup, &process);
    }
    DWORD startError = GetLastError();
    if (limited != nullptr) CloseHandle(limited);
    closeRedirection(startup);
    if (!created) {
        DeleteFileW(started.outputPath.c_str());
        writeWholeFile(started.errorPath, "CreateProcessW failed: " + std::to_string(startError));
        started.treeSlot.reset();
        return started;
    }
    CloseHandle(process.hThread);
    started.process = process.hProcess;
    started.id = process.dwProcessId;
    return started;
}

ProcessResult finishProcess(StartedProcess& started, unsigned timeoutMilliseconds) {
    ProcessResult result;
    if (started.process == nullptr) {
        started.treeSlot.reset();
        result.exitCode = 0xFFFFFFFF;
        result.standardError = readWholeFile(started.errorPath);
        DeleteFileW(started.errorPath.c_str());
        return result;
    }
    if (WaitForSingleObject(started.process, timeoutMilliseconds) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(started.process, 0xDEAD);
        WaitForSingleObject(started.process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(started.process, &code);
    CloseHandle(started.process);
    started.process = nullptr;
    started.treeSlot.reset();
    result.exitCode = code;
    result.standardOutput = readWholeFile(started.outputPath);
    result.standardError = readWholeFile(started.errorPath);
    DeleteFileW(started.outputPath.c_str());
    DeleteFileW(started.errorPath.c_str());
    return result;
}

std::string describeResult(const ProcessResult& result) {
    char code[16];
    snprintf(code, sizeof code, "0x%08X", unsigned(result.exitCode));
    return std::string("exit code ") + code + (result.timedOut ? " (timed out, ended by the test)" : "") +
           ", standard output '" + result.standardOutput + "', standard error '" + result.standardError + "'";
}

ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options) {
    StartedProcess started = startProcess(commandLine, options);
    return finishProcess(started, options.timeoutMilliseconds);
}

std::string outputSoFar(const StartedProcess& started) {
    return readWholeFile(started.outputPath);
}

namespace {

// One delivery, on a thread of its own: the record is the thread's, since a
// delivery that never returns outlives its caller's wait.
struct ConsoleEventDelivery {
    HANDLE process;
    unsigned long eventType;
    bool delivered;
};

DWORD WINAPI deliverOnThisThread(void* parameter) {
    auto* delivery = static_cast<ConsoleEventDelivery*>(parameter);
    // kernelbase lies at the same address in every process.
    FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    HANDLE thread = routine == nullptr
                        ? nullptr
                        : CreateRemoteThread(delivery->process, nullptr, 0,
                                             reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                             reinterpret_cast<void*>(static_cast<uintptr_t>(delivery->eventType)), 0,
                                             nullptr);
    delivery->delivered = thread != nullptr;
    if (thread) CloseHandle(thread);
    return 0;
}

}  // namespace

bool deliverConsoleEvent(void* process, unsigned long eventType) {
    // Wine creates a thread in another process through a request that the
    // target runs; a target that ends while the request is pending leaves
    // CreateRemoteThread waiting for good. The delivery is given a while,
    // then counts as not made (its thread stays parked, its record leaks).
    const DWORD deliveryMilliseconds = 10000;
    auto* delivery = new ConsoleEventDelivery{nullptr, eventType, false};
    if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(process), GetCurrentProcess(), &delivery->process,
                         0, FALSE, DUPLICATE_SAME_ACCESS)) {
        delete delivery;
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, deliverOnThisThread, delivery, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(delivery->process);
        delete delivery;
        return false;
    }
    bool finished = WaitForSingleObject(thread, deliveryMilliseconds) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!finished) return false;
    bool delivered = delivery->delivered;
    CloseHandle(delivery->process);
    delete delivery;
    return delivered;
}
