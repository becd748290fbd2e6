// Console control events delivered to real launcher runs, as the system
// delivers them (a thread at kernelbase's CtrlRoutine): the child gets its
// grace period, the directory goes, the launcher ends through the system's
// handling. Exit codes of that handling are the system's (Wine 8 gives 0).
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

TEST(ConsoleEvents, AnApplicationThatEndsWithinItsGraceIsNotTerminated) {
    StartedProcess launcher = startLauncher("probe", {L"sleep", L"1500", L"9"});
    HANDLE application = waitForApplication(launcher, 20000);
    ASSERT_NE(application, nullptr);
    ASSERT_TRUE(deliverConsoleEvent(launcher.process, CTRL_C_EVENT));
    ASSERT_EQ(WaitForSingleObject(application, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD applicationExitCode = 0;
    GetExitCodeProcess(application, &applicationExitCode);
    CloseHandle(application);
    ProcessResult result = finishProcess(launcher, 15000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(applicationExitCode, 9u);
    EXPECT_EQ(valuesOf(parseReport(result.standardOutput), "woke").size(), 1u);
    std::wstring directory = reportedRunDirectory(result.standardOutput);
    ASSERT_FALSE(directory.empty());
    EXPECT_FALSE(pathExists(directory));
}

// The application EXEs (the probe as a console and as a GUI EXE, which the
// launcher starts itself) get the same stop as the DLL's host run.
TEST(ConsoleEvents, AnApplicationThatKeepsRunningIsTerminatedAfterItsGrace) {
    const std::pair<const char*, DWORD> cases[] = {
        {"probe", CTRL_BREAK_EVENT},  {"probe", CTRL_CLOSE_EVENT},    {"probe", CTRL_LOGOFF_EVENT},
        {"probe", CTRL_SHUTDOWN_EVENT}, {"exe_console", CTRL_C_EVENT}, {"exe_gui", CTRL_C_EVENT},
    };
    for (const auto& [name, eventType] : cases) {
        SCOPED_TRACE(name + std::string(" ") + std::to_string(eventType));
        StartedProcess launcher = startLauncher(name, {L"sleep", L"30000"});
        HANDLE application = waitForApplication(launcher, 20000);
        ASSERT_NE(application, nullptr);
        ULONGLONG sent = GetTickCount64();
        ASSERT_TRUE(deliverConsoleEvent(launcher.process, eventType));
        ASSERT_EQ(WaitForSingleObject(application, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
        ULONGLONG ended = GetTickCount64();
        DWORD applicationExitCode = 99;
        GetExitCodeProcess(application, &applicationExitCode);
        CloseHandle(application);
        ProcessResult result = finishProcess(launcher, 15000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(applicationExitCode, 0u);
        EXPECT_GE(ended - sent, 4500u);
        EXPECT_TRUE(valuesOf(parseReport(result.standardOutput), "woke").empty());
        std::wstring directory = reportedRunDirectory(result.standardOutput);
        ASSERT_FALSE(directory.empty());
        EXPECT_FALSE(pathExists(directory));
    }
}

// Names of the large payload's pe folder, in the order the extraction
// writes them (the table's order: sorted).
std::vector<std::wstring> largePayloadNames() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((windowsPathOfUnix(std::string(E2E_BINARY_DIR) + "/large_app/pe") + L"\\*.dll").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do names.push_back(entry.cFileName);
    while (FindNextFileW(listing, &entry));
    FindClose(listing);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return narrowUtf8(a) < narrowUtf8(b);
    });
    return names;
}

// The event comes while files are still being written, once the file at a
// given share of the pe folder exists: the main flow writes nothing more and
// reports nothing, no child runs, the stop routine removes the directory,
// and the system's handling ends the launcher (0 under Wine 8, 0xC000013A
// on Windows or when the launcher has to end itself).
TEST(ConsoleEvents, DuringExtractionNoApplicationRunsNothingIsReportedAndTheDirectoryGoes) {
    std::vector<std::wstring> names = largePayloadNames();
    ASSERT_GT(names.size(), 10u);
    for (unsigned percent : {0u, 25u, 50u, 70u}) {
        SCOPED_TRACE(std::to_string(percent) + " % of the pe folder written");
        removeLeftovers("e2e_large");
        std::wstring marker = L"pe\\" + names[names.size() * percent / 100];
        CaughtExtraction caught = catchDuringExtraction("large", {L"sleep", L"0"}, marker);
        ASSERT_FALSE(caught.directory.empty()) << "no start was seen during its extraction";
        ASSERT_TRUE(deliverConsoleEvent(caught.launcher.process, CTRL_C_EVENT));
        ProcessResult result = finishProcess(caught.launcher, 30000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 0xC000013A) << result.exitCode;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
        EXPECT_FALSE(pathExists(caught.directory));
    }
    removeLeftovers("e2e_large");
}

// Events at random moments of whole runs: every run ends, none crashes, and
// none leaves its directory behind: the handler or the main flow's end
// removes it, and no child runs on after its launcher.
TEST(ConsoleEvents, EventsAtRandomMomentsEndEveryRunCleanly) {
    removeLeftovers("e2e_events");
    std::mt19937 random(1207);
    for (int run = 0; run < 30; ++run) {
        DWORD delay = random() % 700;
        DWORD eventType = random() % 2 == 0 ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
        SCOPED_TRACE("run " + std::to_string(run) + ", event " + std::to_string(eventType) + " after " +
                     std::to_string(delay) + " ms");
        StartedProcess launcher = startLauncher("events", {L"sleep", L"400"});
        Sleep(delay);
        deliverConsoleEvent(launcher.process, eventType);
        ProcessResult result = finishProcess(launcher, 30000);
        EXPECT_FALSE(result.timedOut);
        // The system's handling (0 under Wine 8, 0xC000013A on Windows) or
        // the application's 0; never a failure, whatever the moment.
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 0xC000013A)
            << result.exitCode << " " << result.standardOutput << result.standardError;
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(runDirectories("e2e_events").empty());
        removeLeftovers("e2e_events");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A child left behind by a launcher that the system ended must not hold
    // the test runner's output pipes open.
    for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(standard), HANDLE_FLAG_INHERIT, 0);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    TerminateJobObject(launchers(), 0);
    return result;
}
