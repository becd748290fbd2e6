// The levels above a start's directory (target spec
// C:\tarqen-tests\e2e_levels_top\{PRODUCT}\run_{PID}_{TIME_US}_{RANDOM}, and
// e2e_levels_shared in place of e2e_levels_top for two products whose starts
// race): those that starts made go with the last start that leaves them
// empty, at its end or its stop; a level that was there before, or that
// holds anything else, stays. Starts that make and remove the same levels at
// once never fail each other.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"

namespace {

const std::wstring top = L"C:\\tarqen-tests\\e2e_levels_top";
const std::wstring productLevel = top + L"\\e2e_levels";
const std::wstring sharedTop = L"C:\\tarqen-tests\\e2e_levels_shared";

// A top level as no start has seen it: gone, or made here.
void resetTop(const std::wstring& level, bool existsBefore) {
    runProcess(L"cmd.exe /c rmdir /s /q \"" + level + L"\"");
    CreateDirectoryW(L"C:\\tarqen-tests", nullptr);
    if (existsBefore) CreateDirectoryW(level.c_str(), nullptr);
}

// The run's directory once its application has reported; empty on time-out.
std::wstring waitForRunDirectory(const StartedProcess& launcher) {
    waitForReport(launcher, "dll", 30000);
    return reportedRunDirectory(outputSoFar(launcher));
}

// A start of e2e_<name>_launcher.exe with arguments, to its end.
ProcessResult runLauncher(const std::string& name, const std::vector<std::wstring>& arguments) {
    StartedProcess launcher = startLauncher(name, arguments);
    return finishProcess(launcher);
}

// The stop routine removes them as the end of a run does.
TEST(ProductLevels, GoWithTheRunThatMadeThemUnlessSomethingElseHoldsThem) {
    struct Case {
        const char* name;
        bool topExistsBefore;
        std::wstring fileDuringTheRun;  // made while the application runs
        bool stoppedByCtrlC;
        bool topStays;
        bool productLevelStays;
    };
    const Case cases[] = {
        {"both levels made by the run", false, L"", false, false, false},
        {"both levels made by a run stopped by Ctrl+C", false, L"", true, false, false},
        {"the top level there before", true, L"", false, true, false},
        {"a file in the top level", false, top + L"\\other.txt", false, true, false},
        {"a file in the product level", false, productLevel + L"\\other.txt", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTop(top, c.topExistsBefore);
        StartedProcess launcher = startLauncher("levels", {L"sleep", c.stoppedByCtrlC ? L"60000" : L"300"});
        ASSERT_NE(launcher.process, nullptr);
        std::wstring directory = waitForRunDirectory(launcher);
        EXPECT_EQ(directory.substr(0, directory.rfind(L'\\')), productLevel);
        if (!c.fileDuringTheRun.empty()) EXPECT_TRUE(writeWholeFile(c.fileDuringTheRun, "someone else's"));
        if (c.stoppedByCtrlC) EXPECT_TRUE(deliverConsoleEvent(launcher.process, CTRL_C_EVENT));
        ProcessResult result = finishProcess(launcher, 30000);
        EXPECT_FALSE(result.timedOut);
        if (!c.stoppedByCtrlC) EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
        EXPECT_FALSE(pathExists(directory));
        EXPECT_EQ(pathExists(top), c.topStays);
        EXPECT_EQ(pathExists(productLevel), c.productLevelStays);
        if (!c.fileDuringTheRun.empty()) EXPECT_EQ(readWholeFile(c.fileDuringTheRun), "someone else's");
    }
    resetTop(top, false);
}

// Starts of two products under the one top level, one after another on each
// thread, so that ends (which remove the levels they find empty) keep
// meeting starts (which make them): every start succeeds and nothing stays.
// Probe launchers of the tests' own spec load the same wineserver meanwhile.
TEST(ProductLevels, StartsThatMakeAndRemoveThemAtOnceNeverFailEachOther) {
    resetTop(sharedTop, false);
    const int levelThreads = 3, neighbourThreads = 2, loadThreads = 2, startsPerThread = 24;
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<bool> measuring{true};
    auto startInTurn = [&](const std::string& name) {
        for (int i = 0; i < startsPerThread; ++i) {
            ProcessResult result = runLauncher(name, {L"exit", L"0"});
            std::vector<std::wstring> dll = valuesOf(parseReport(result.standardOutput), "dll");
            if (result.exitCode == 0 && !dll.empty() && !pathExists(dll[0])) continue;
            std::lock_guard<std::mutex> hold(failuresLock);
            failures.push_back(name + ": " + describeResult(result));
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < loadThreads; ++i) {
        threads.emplace_back([&] {
            while (measuring) runLauncher("probe", {L"sleep", L"200"});
        });
    }
    std::vector<std::thread> starters;
    for (int i = 0; i < levelThreads; ++i) starters.emplace_back(startInTurn, "levels_racing");
    for (int i = 0; i < neighbourThreads; ++i) starters.emplace_back(startInTurn, "levels_neighbour");
    for (std::thread& starter : starters) starter.join();
    measuring = false;
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed starts, the first: " << failures[0];
    std::wstring left;
    for (const std::wstring& product : namesIn(sharedTop)) left += L" " + product;
    EXPECT_FALSE(pathExists(sharedTop)) << "left in it:" << narrowUtf8(left);
}

}  // namespace
