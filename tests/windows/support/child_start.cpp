#include "child_start.h"

#include "process_run.h"
#include "process_trees.h"

#include <stdio.h>

static HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       disposition, 0, nullptr);
}

void redirectToFiles(STARTUPINFOW& startup, const std::wstring& outputPath, const std::wstring& errorPath) {
    startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritableFile(outputPath, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritableFile(errorPath, GENERIC_WRITE, CREATE_ALWAYS);
}

HANDLE startWithHandles(const std::wstring& commandLine, HANDLE input, HANDLE output, HANDLE error) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process = {};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

void closeRedirection(const STARTUPINFOW& startup) {
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
}

DWORD runOwnProgramWithOurHandles(wchar_t* commandLine, DWORD failureCode) {
    STARTUPINFOW startup = startupWithOurHandles();
    PROCESS_INFORMATION child = {};
    std::wstring program = ownProgramPath();
    ProcessTreeSlot slot;
    if (!CreateProcessW(program.c_str(), commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        // The caller's test sees only failureCode; the reason goes with the
        // child's output.
        fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return failureCode;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = failureCode;
    if (!GetExitCodeProcess(child.hProcess, &code)) code = failureCode;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code;
}
