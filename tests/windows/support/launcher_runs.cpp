#include "launcher_runs.h"

#include <windows.h>

#include <stdlib.h>

#include "file_tree.h"

std::wstring endToEndFile(const std::string& file) {
    return windowsPathOfUnix(std::string(E2E_BINARY_DIR) + "/" + file);
}

std::wstring launcherPath(const std::string& name) {
    return endToEndFile("e2e_" + name + "_launcher.exe");
}

void* launchers() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

StartedProcess startLauncher(const std::string& name, const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> line = {launcherPath(name)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    StartedProcess started = startProcess(commandLineOf(line));
    if (started.process) AssignProcessToJobObject(launchers(), started.process);
    return started;
}

std::vector<ReportLine> waitForReport(const StartedProcess& started, const std::string& key,
                                      unsigned timeoutMilliseconds) {
    std::vector<ReportLine> report = parseReport(outputSoFar(started));
    for (unsigned waited = 0; valuesOf(report, key).empty() && waited < timeoutMilliseconds; waited += 10) {
        Sleep(10);
        report = parseReport(outputSoFar(started));
    }
    return report;
}

void* waitForApplication(const StartedProcess& started, unsigned timeoutMilliseconds) {
    std::vector<std::wstring> pid = valuesOf(waitForReport(started, "pid", timeoutMilliseconds), "pid");
    if (pid.empty()) return nullptr;
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, wcstoul(pid[0].c_str(), nullptr, 10));
}

unsigned removeLeftovers(const std::string& product) {
    std::vector<std::wstring> left = runDirectories(product);
    for (const std::wstring& directory : left) runProcess(L"cmd.exe /c rmdir /s /q \"" + directory + L"\"");
    return static_cast<unsigned>(left.size());
}

CaughtExtraction catchDuringExtraction(const std::string& name, const std::vector<std::wstring>& arguments,
                                       const std::wstring& marker, int startsAtMost) {
    const std::string product = "e2e_" + name;
    CaughtExtraction caught;
    for (int start = 0; start < startsAtMost && caught.directory.empty(); ++start) {
        caught.launcher = startLauncher(name, arguments);
        if (caught.launcher.process == nullptr) break;
        while (caught.directory.empty() && WaitForSingleObject(caught.launcher.process, 0) == WAIT_TIMEOUT) {
            std::vector<std::wstring> found = runDirectories(product);
            if (!found.empty() && pathExists(found[0] + L"\\" + marker)) caught.directory = found[0];
            else Sleep(1);
        }
        if (caught.directory.empty()) {
            finishProcess(caught.launcher, 30000);
            removeLeftovers(product);
        }
    }
    return caught;
}

std::wstring reportedRunDirectory(const std::string& output) {
    std::vector<std::wstring> dll = valuesOf(parseReport(output), "dll");
    return dll.empty() ? L"" : directoryOf(dll[0]);
}
