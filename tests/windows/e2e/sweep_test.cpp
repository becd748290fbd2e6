// The sweep at the start of a launcher run, with real launchers of one
// executable (the probe packed as e2e_sweep, target spec
// C:\tarqen-tests\e2e_sweep\run_{PID}_{TIME_US}_{RANDOM}) and a launcher of
// another image with the same target spec whose stream fails to decode.
// What earlier starts left is removed by the next start; everything that a
// start could not have left, or whose owner lives, stays.
//
// Wine renames a directory that holds an open file or a loaded DLL (Windows
// refuses), so the rename guard against an owner in use cannot be shown
// here; every owner below is judged by its process alone.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "level_swap.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

const std::wstring parent = L"C:\\tarqen-tests\\e2e_sweep";

// A running launcher whose application has reported itself: the
// application's handle and the launcher's directory.
struct RunningLauncher {
    StartedProcess launcher;
    HANDLE application = nullptr;
    std::wstring directory;
};

RunningLauncher startSleepingLauncher() {
    RunningLauncher running;
    running.launcher = startLauncher("sweep", {L"sleep", L"60000"});
    for (int i = 0; i < 3000 && running.launcher.process; ++i) {
        std::vector<ReportLine> report = parseReport(outputSoFar(running.launcher));
        std::vector<std::wstring> pid = valuesOf(report, "pid");
        std::vector<std::wstring> dll = valuesOf(report, "dll");
        if (!pid.empty() && !dll.empty()) {
            running.application = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                              FALSE, wcstoul(pid[0].c_str(), nullptr, 10));
            running.directory = directoryOf(dll[0]);
            break;
        }
        Sleep(10);
    }
    return running;
}

// A handle that keeps an ended process's id from being given to another one
// while the test names directories after it.
HANDLE holdProcessId(const StartedProcess& started) {
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, started.id);
}

void emptyParent(const std::wstring& folder = parent) {
    runProcess(L"cmd.exe /c rmdir /s /q \"" + folder + L"\"");
    CreateDirectoryW(L"C:\\tarqen-tests", nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
}

// The directory that the launcher with this process id made in the parent.
std::wstring directoryOfProcess(unsigned long processId) {
    std::vector<std::wstring> names = namesIn(parent, L"run_" + std::to_wstring(processId) + L"_*");
    return names.size() == 1 ? parent + L"\\" + names[0] : L"";
}

// Sets all three times of a directory, as a directory made then has them.
bool backdate(const std::wstring& directory, const FILETIME& time) {
    HANDLE handle = CreateFileW(directory.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool set = SetFileTime(handle, &time, &time, &time) != 0;
    CloseHandle(handle);
    return set;
}

// The start of process, moved back by seconds.
FILETIME secondsBeforeStartOf(HANDLE process, unsigned seconds) {
    FILETIME created = {}, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    ULARGE_INTEGER value;
    value.LowPart = created.dwLowDateTime;
    value.HighPart = created.dwHighDateTime;
    value.QuadPart -= 10000000ull * seconds;
    FILETIME earlier;
    earlier.dwLowDateTime = value.LowPart;
    earlier.dwHighDateTime = value.HighPart;
    return earlier;
}

// Arabic-Indic digits: decimal digits to the C runtime's digit class, but
// not the ASCII digits that a start writes.
std::wstring arabicIndicDigits(unsigned long value) {
    std::wstring digits;
    for (wchar_t digit : std::to_wstring(value)) digits += wchar_t(0x0660 + (digit - L'0'));
    return digits;
}

struct Case {
    std::string what;
    std::wstring name;
    bool removed;
    // When set, the directory's times are put this many seconds before the
    // start of that process (made by hand, it is younger than every owner).
    HANDLE madeBeforeStartOf = nullptr;
    unsigned seconds = 0;
};

void endRunningLauncher(RunningLauncher& running) {
    if (running.application) {
        TerminateProcess(running.application, 5);
        CloseHandle(running.application);
    }
    if (running.launcher.process) finishProcess(running.launcher, 30000);
}

TEST(Sweep, TheNextStartRemovesWhatEndedStartsLeftAndKeepsEverythingElse) {
    emptyParent();
    // A second launcher of the same executable, running all along.
    RunningLauncher alive = startSleepingLauncher();
    ASSERT_NE(alive.application, nullptr) << describeResult(finishProcess(alive.launcher, 1000));

    // A start that failed: what it wrote stays (a fatal path removes
    // nothing) until the next start.
    StartedProcess failed = startProcess(commandLineOf({launcherPath("sweep_decode_failure")}));
    ASSERT_NE(failed.process, nullptr);
    HANDLE failedId = holdProcessId(failed);
    ProcessResult failedResult = finishProcess(failed, 30000);
    EXPECT_EQ(failedResult.exitCode, 2u) << describeResult(failedResult);
    EXPECT_EQ(failedResult.standardOutput, "Error, couldn't decode attached data.\r\n") << describeResult(failedResult);
    std::wstring failedDirectory = directoryOfProcess(failed.id);
    ASSERT_FALSE(failedDirectory.empty()) << "the failed start left no directory";

    // The next start, ended from outside while its application runs.
    RunningLauncher killed = startSleepingLauncher();
    ASSERT_NE(killed.application, nullptr) << describeResult(finishProcess(killed.launcher, 1000));
    EXPECT_FALSE(pathExists(failedDirectory)) << "the next start left the failed start's directory";
    HANDLE killedId = holdProcessId(killed.launcher);
    ASSERT_TRUE(TerminateProcess(killed.launcher.process, 1));
    TerminateProcess(killed.application, 1);
    WaitForSingleObject(killed.application, 10000);
    CloseHandle(killed.application);
    finishProcess(killed.launcher, 10000);
    ASSERT_TRUE(pathExists(killed.directory));

    const unsigned long dead = killed.launcher.id;
    const std::wstring deadId = std::to_wstring(dead);
    const std::wstring shape = L"_123456_AbCdE-_9xyZ";
    const std::wstring ownId = std::to_wstring(GetCurrentProcessId());
    const std::wstring aliveId = std::to_wstring(alive.launcher.id);
    const std::wstring killedName = killed.directory.substr(parent.size() + 1);
    const std::wstring aliveName = alive.directory.substr(parent.size() + 1);
    std::vector<Case> directories = {
        {"the directory of a launcher ended with TerminateProcess", killedName, true},
        {"the name of a start, its owner gone", L"run_" + deadId + shape, true},
        {"owner's id given to a process of another image since", L"run_" + ownId + L"_000002_AAAAAAAAAAA", true,
         GetCurrentProcess(), 3600},
        {"owner's id given to a launcher of this executable since", L"run_" + aliveId + L"_000003_AAAAAAAAAAA", true,
         alive.launcher.process, 3600},
        {"owner of another image, started within the times' granularity after", L"run_" + ownId + L"_000004_AAAAAAAAAAA",
         true, GetCurrentProcess(), 1},
        {"what an interrupted sweep left", L"run_" + deadId + shape + L".swept-77", true},
        {"the directory of a launcher still running", aliveName, false},
        {"owner a launcher of this executable, started within the times' granularity after",
         L"run_" + aliveId + L"_000005_AAAAAAAAAAA", false, alive.launcher.process, 1},
        {"owner of another image, started before (another executable's launcher)",
         L"run_" + ownId + L"_000006_AAAAAAAAAAA", false},
        {"a leading zero in the process id", L"run_0" + deadId + shape, false},
        {"a letter after the process id", L"run_" + deadId + L"a" + shape, false},
        {"process id in other decimal digits", L"run_" + arabicIndicDigits(dead) + shape, false},
        {"five digits of microseconds", L"run_" + deadId + L"_12345_AbCdE-_9xyZ", false},
        {"seven digits of microseconds", L"run_" + deadId + L"_1234567_AbCdE-_9xyZ", false},
        {"a random part of 10 characters", L"run_" + deadId + L"_123456_AbCdE-_9xy", false},
        {"a random part of 12 characters", L"run_" + deadId + L"_123456_AbCdE-_9xyZZ", false},
        {"a random part with a dot", L"run_" + deadId + L"_123456_AbCdE-.9xyZ", false},
        {"a suffix", L"run_" + deadId + shape + L"x", false},
        {"another literal", L"ran_" + deadId + shape, false},
        {"another literal in letter case", L"Run_" + deadId + L"_222222_AbCdE-_9xyZ", false},
        {"another executable's spec run_{PID}_{RANDOM}", L"run_" + deadId + L"_AbCdE-_9xyZ", false},
        {"another executable's spec other_{PID}_{TIME_US}_{RANDOM}", L"other_" + deadId + shape, false},
    };
    for (const Case& c : directories) {
        if (c.name == killedName || c.name == aliveName) continue;
        std::wstring path = parent + L"\\" + c.name;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << c.what;
        ASSERT_TRUE(writeWholeFile(path + L"\\inside.txt", "left")) << c.what;
    }
    for (const Case& c : directories) {
        if (c.madeBeforeStartOf)
            ASSERT_TRUE(backdate(parent + L"\\" + c.name, secondsBeforeStartOf(c.madeBeforeStartOf, c.seconds)))
                << c.what;
    }
    const std::wstring fileName = L"run_" + deadId + L"_654321_AbCdE-_9xyZ";
    ASSERT_TRUE(writeWholeFile(parent + L"\\" + fileName, "a file, not a directory"));

    // The next start. A sweep stops after its time bound and leaves the
    // rest to later starts, which a loaded machine reaches before the end of
    // the listing: starts follow until nothing that ought to go is left, or
    // up to the bound of starts.
    const int startsAtMost = 20;
    auto somethingToSweep = [&] {
        for (const Case& c : directories)
            if (c.removed && pathExists(parent + L"\\" + c.name)) return true;
        return !namesIn(parent, L"*.swept-*").empty();
    };
    for (int start = 0; start < startsAtMost && (start == 0 || somethingToSweep()); ++start) {
        ProcessResult next = runProcess(commandLineOf({launcherPath("sweep"), L"exit", L"0"}));
        EXPECT_EQ(next.exitCode, 0u) << describeResult(next);
    }

    for (const Case& c : directories) {
        EXPECT_EQ(pathExists(parent + L"\\" + c.name), !c.removed)
            << c.what << ": " << narrowUtf8(c.name) << (c.removed ? " stayed" : " was removed");
    }
    EXPECT_EQ(readWholeFile(parent + L"\\" + fileName), "a file, not a directory");
    for (const std::wstring& name : namesIn(parent, L"*.swept-*"))
        ADD_FAILURE() << "a renamed directory stayed: " << narrowUtf8(name);
    EXPECT_EQ(WaitForSingleObject(alive.application, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the running launcher's application ended";

    endRunningLauncher(alive);
    CloseHandle(failedId);
    CloseHandle(killedId);
    emptyParent();
}

// A sweep removes a stale directory, renamed out of the names a start makes,
// through the handle that it checked, while a level of the tree inside is
// replaced by a link to an outside folder of the same names, between two of
// the removal's deletions (see level_swap.h): the outside folder stays
// whole, everything else of the directory goes but the link and the levels
// that hold it (a later sweep meets the link as a link), and the start goes
// on. The launcher is the probe packed as e2e_sweep_swap, whose parent no
// other case uses.
TEST(Sweep, NeverEntersALevelReplacedByALinkWhileItRemoves) {
    const std::wstring swapParent = L"C:\\tarqen-tests\\e2e_sweep_swap";
    emptyParent(swapParent);
    for (const LevelSwapCase& c : levelSwapCases) {
        SCOPED_TRACE(c.what);
        // The owner: a process that has ended, its id kept from being given
        // again while the test names a directory after it.
        StartedProcess owner = startProcess(L"cmd.exe /c exit 0");
        ASSERT_NE(owner.process, nullptr);
        HANDLE ownerId = holdProcessId(owner);
        finishProcess(owner, 30000);
        std::wstring stale = swapParent + L"\\run_" + std::to_wstring(owner.id) + L"_123456_AbCdE-_9xyZ";
        LevelSwap swap;
        ASSERT_EQ(buildLevelSwap(swap, c.level, stale, freshScratchDirectory(L"sweep-swap")), "");
        StartedProcess next = startLauncher("sweep_swap", {L"exit", L"0"});
        ASSERT_NE(next.process, nullptr);
        std::wstring removedAt = stale + L".swept-" + std::to_wstring(next.id);
        std::string swapped = swapLevelDuringRemoval(swap, removedAt, next.process, next.id);
        ProcessResult result = finishProcess(next, 60000);
        EXPECT_EQ(swapped, "");
        EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
        EXPECT_FALSE(pathExists(stale));
        EXPECT_EQ(checkAfterRemoval(swap, removedAt), "");
        removeLevelSwapLeftovers(swap, removedAt);
        CloseHandle(ownerId);
    }
    emptyParent(swapParent);
}

}  // namespace
