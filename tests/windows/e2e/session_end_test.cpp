// The end of the session reaches a launcher that has no console: its hidden
// window gets WM_QUERYENDSESSION and WM_ENDSESSION from `wineboot
// --end-session`, which sends them to every top-level window as the system
// does at log-off, and the launcher stops as at a console event. Runs in a
// Wine prefix and wineserver of its own on a virtual display
// (session_display.sh): without a display Wine creates no window at all.
//
// Wine, like the system, ends a process once its windows have answered
// WM_ENDSESSION (with exit code 0). What Wine's session end does not show:
// that Windows sends no console event for log-off or shutdown to a process
// with user32 loaded (Wine sends none either, so only the window is
// tested); the time limit that Windows sets on the answer before it ends a
// process that is still busy (the launcher's answer takes up to 5 s for the
// application and the removal tries); a session end that another program
// vetoes (wParam FALSE); and an application that ends itself on the same
// messages (the probe has no window, so its 5 s always run out).
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

const DWORD stoppedExitCode = 0xC000013A;

const wchar_t sessionWindowClass[] = L"TarqenSessionEnd";

// The top-level windows of a process: all of them (Wine, like Windows, adds
// a hidden IME window to a thread that creates one), the visible ones, and
// those of the launcher's class.
struct WindowCount {
    DWORD processId;
    unsigned all = 0;
    unsigned visible = 0;
    unsigned sessionWindows = 0;
};

BOOL CALLBACK countWindow(HWND window, LPARAM context) {
    WindowCount& count = *reinterpret_cast<WindowCount*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != count.processId) return TRUE;
    ++count.all;
    if (IsWindowVisible(window)) ++count.visible;
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    if (wcscmp(name, sessionWindowClass) == 0) ++count.sessionWindows;
    return TRUE;
}

WindowCount windowsOf(DWORD processId) {
    WindowCount count;
    count.processId = processId;
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

TEST(SessionEnd, StopsTheLauncherAndRemovesItsDirectory) {
    StartedProcess launcher = startProcess(commandLineOf({launcherPath("probe"), L"sleep", L"60000"}));
    ASSERT_NE(launcher.process, nullptr);
    std::vector<ReportLine> report = waitForReport(launcher, "pid", 30000);
    std::vector<std::wstring> pid = valuesOf(report, "pid"), dll = valuesOf(report, "dll");
    ASSERT_FALSE(pid.empty()) << describeResult(finishProcess(launcher, 1000));
    DWORD applicationId = wcstoul(pid[0].c_str(), nullptr, 10);
    HANDLE application = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, applicationId);
    ASSERT_NE(application, nullptr);
    std::wstring directory = directoryOf(dll[0]);
    ASSERT_TRUE(pathExists(directory));

    // One hidden top-level window in the launcher (its thread may still be
    // creating it), none in the host run.
    WindowCount launcherWindows = windowsOf(launcher.id);
    for (int i = 0; i < 500 && launcherWindows.sessionWindows == 0; ++i) {
        Sleep(10);
        launcherWindows = windowsOf(launcher.id);
    }
    EXPECT_EQ(launcherWindows.sessionWindows, 1u);
    EXPECT_EQ(launcherWindows.visible, 0u);
    EXPECT_EQ(windowsOf(applicationId).all, 0u) << "the host run created a window";

    ULONGLONG ended = GetTickCount64();
    StartedProcess endSession = startProcess(L"wineboot.exe --end-session");
    ASSERT_NE(endSession.process, nullptr);
    bool applicationEnded = WaitForSingleObject(application, 20000) == WAIT_OBJECT_0;
    ULONGLONG applicationGone = GetTickCount64();
    EXPECT_TRUE(applicationEnded) << "the application still runs 20 s after the end of the session";
    // The application had its 5 s to end by itself.
    EXPECT_GE(applicationGone - ended, 4500u);
    DWORD applicationExitCode = 99;
    GetExitCodeProcess(application, &applicationExitCode);
    EXPECT_EQ(applicationExitCode, 0u) << "ended otherwise than by the launcher";
    TerminateProcess(application, 1);
    CloseHandle(application);

    ProcessResult result = finishProcess(launcher, 30000);
    EXPECT_FALSE(result.timedOut) << describeResult(result);
    // Ended by the session end once it answered (wineboot's code under Wine
    // 8 is 0), or by itself 10 s after the stop with the Ctrl+C code.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == stoppedExitCode) << describeResult(result);
    EXPECT_TRUE(valuesOf(parseReport(result.standardOutput), "woke").empty()) << result.standardOutput;
    EXPECT_EQ(result.standardError, "");
    EXPECT_FALSE(pathExists(directory)) << narrowUtf8(directory);
    ProcessResult ending = finishProcess(endSession, 30000);
    EXPECT_FALSE(ending.timedOut) << "wineboot --end-session did not end";
}

// A start from its cache runs the application in its own process: the end
// of the session ends that one process, as it ends an installed
// application, and the cache stays for the next start.
TEST(SessionEnd, EndsAStartFromTheCacheInItsOneProcessAndKeepsTheCache) {
    ProcessResult filled = runProcess(commandLineOf({launcherPath("cache_session"), L"exit", L"0"}));
    ASSERT_EQ(filled.exitCode, 0u) << describeResult(filled);
    std::wstring cache = reportedRunDirectory(filled.standardOutput);
    ASSERT_FALSE(cache.empty());
    StartedProcess launcher = startProcess(commandLineOf({launcherPath("cache_session"), L"sleep", L"60000"}));
    ASSERT_NE(launcher.process, nullptr);
    std::vector<std::wstring> pid = valuesOf(waitForReport(launcher, "pid", 30000), "pid");
    ASSERT_EQ(pid, std::vector<std::wstring>{std::to_wstring(launcher.id)}) << describeResult(finishProcess(launcher, 1000));
    WindowCount windows = windowsOf(launcher.id);
    for (int i = 0; i < 500 && windows.sessionWindows == 0; ++i) {
        Sleep(10);
        windows = windowsOf(launcher.id);
    }
    EXPECT_EQ(windows.sessionWindows, 1u);

    StartedProcess endSession = startProcess(L"wineboot.exe --end-session");
    ASSERT_NE(endSession.process, nullptr);
    ProcessResult result = finishProcess(launcher, 30000);
    EXPECT_FALSE(result.timedOut) << describeResult(result);
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == stoppedExitCode) << describeResult(result);
    EXPECT_TRUE(valuesOf(parseReport(result.standardOutput), "woke").empty()) << result.standardOutput;
    EXPECT_TRUE(pathExists(cache + L"\\probe.dll")) << "the end of the session removed the cache";
    ProcessResult ending = finishProcess(endSession, 30000);
    EXPECT_FALSE(ending.timedOut) << "wineboot --end-session did not end";
}

}  // namespace
