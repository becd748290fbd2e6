// The host run's hand-over to the application DLL, with real DLLs in real
// directories: each case runs this program again as a child that enters the
// DLL the way a host run does, so messages and exit codes are the user's.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "host_run.h"
#include "probe_report.h"
#include "process_run.h"
#include "run_sequence.h"
#include "run_state.h"

namespace {

std::wstring probeApp() {
    return windowsPathOfUnix(PROBE_APP_DIR);
}

std::string loadFailure(DWORD code) {
    return systemErrorReport("Error, load DLL.", code);
}

void copyInto(const std::wstring& directory, const std::wstring& from, const std::wstring& name) {
    CreateDirectoryW(directory.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((from + L"\\" + name).c_str(), (directory + L"\\" + name).c_str(), FALSE));
}

// Child side: target directory and first entry as a launcher left them, the
// remaining arguments as the process's own; then the hand-over.
int enter(int count, wchar_t** arguments) {
    wcscpy(targetDirectory, arguments[2]);
    wcscpy(firstEntryPath, arguments[2]);
    wcscat(firstEntryPath, L"\\");
    wcscat(firstEntryPath, arguments[3]);
    arguments[3] = arguments[0];
    argumentCount = count - 3;
    argumentVector = arguments + 3;
    restrictDllSearch();
    return enterApplicationDll();
}

ProcessResult enterInChild(const std::wstring& directory, const std::wstring& firstEntry,
                           const std::vector<std::wstring>& arguments, const ProcessOptions& options = {}) {
    std::vector<std::wstring> line = {ownProgramPath(), L"--enter", directory, firstEntry};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runProcess(commandLineOf(line), options);
}

TEST(HostRun, CallsTheOrdinalOneEntryAndEndsWithItsResult) {
    std::wstring target = freshScratchDirectory(L"host-entry");
    copyInto(target, probeApp(), L"probe.dll");
    copyInto(target, probeApp(), L"probe_dep.dll");
    ProcessResult result = enterInChild(target, L"probe.dll", {L"exit", L"7", L"a b", L""});
    EXPECT_EQ(result.exitCode, 7u);
    EXPECT_EQ(result.standardError, "");
    std::vector<ReportLine> report = parseReport(result.standardOutput);
    EXPECT_EQ(valuesOf(report, "arg"), (std::vector<std::wstring>{ownProgramPath(), L"exit", L"7", L"a b", L""}));
    EXPECT_EQ(valuesOf(report, "dll"), std::vector<std::wstring>{target + L"\\probe.dll"});
    EXPECT_EQ(valuesOf(report, "dependency"), std::vector<std::wstring>{L"beside the application"});
}

TEST(HostRun, FindsDependenciesBesideTheDllAndInTheTargetDirectoryOnly) {
    std::wstring planted = windowsPathOfUnix(PROBE_PLANTED_DIR);
    // The planted copy sits in the current directory and on the search path,
    // where an ordinary load would find it.
    ProcessOptions options;
    options.currentDirectory = planted;
    wchar_t path[32768];
    GetEnvironmentVariableW(L"PATH", path, 32768);
    options.environment[L"PATH"] = planted + L";" + path;

    std::wstring beside = freshScratchDirectory(L"host-dep-beside");
    copyInto(beside, probeApp(), L"probe.dll");
    copyInto(beside, probeApp(), L"probe_dep.dll");
    ProcessResult result = enterInChild(beside, L"probe.dll", {}, options);
    EXPECT_EQ(result.exitCode, 0u) << result.standardError;
    EXPECT_EQ(valuesOf(parseReport(result.standardOutput), "dependency"),
              std::vector<std::wstring>{L"beside the application"});

    // The application in a subfolder, its dependency in the target directory.
    std::wstring nested = freshScratchDirectory(L"host-dep-target");
    copyInto(nested + L"\\bin", probeApp(), L"probe.dll");
    copyInto(nested, probeApp(), L"probe_dep.dll");
    result = enterInChild(nested, L"bin\\probe.dll", {}, options);
    EXPECT_EQ(result.exitCode, 0u) << result.standardError;
    EXPECT_EQ(valuesOf(parseReport(result.standardOutput), "dependency"),
              std::vector<std::wstring>{L"beside the application"});

    std::wstring without = freshScratchDirectory(L"host-dep-missing");
    copyInto(without, probeApp(), L"probe.dll");
    result = enterInChild(without, L"probe.dll", {}, options);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, loadFailure(ERROR_MOD_NOT_FOUND));
}

TEST(HostRun, ReportsAFirstFileThatCannotBeLoadedOrHasNoEntry) {
    std::wstring target = freshScratchDirectory(L"host-failures");
    writeWholeFile(target + L"\\text.dll", "not a DLL, just text\n");
    copyInto(target, windowsPathOfUnix(PROBE_NO_ENTRY_DIR), L"no_entry.dll");
    const struct {
        const wchar_t* firstEntry;
        std::string standardOutput, standardError;
    } cases[] = {
        {L"missing.dll", "", loadFailure(ERROR_MOD_NOT_FOUND)},
        {L"text.dll", "", loadFailure(ERROR_BAD_EXE_FORMAT)},
        {L"no_entry.dll", "Error, DLL entry point not found.\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.firstEntry));
        ProcessResult result = enterInChild(target, c.firstEntry, {});
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.standardOutput, c.standardOutput);
        EXPECT_EQ(result.standardError, c.standardError);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "--enter") == 0) return enter(__argc, __wargv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
