// The endings of a start other than its orderly end leave nothing behind:
// console events around the end of the extraction (while the last files are
// written, while the child is being created, as it starts) leave no process
// of the executable and no directory; a launcher ended from outside takes
// the application along, while what the application started lives on, and
// the next start removes the directory that it left.
// Each test prints a tally line that ./tarqen bench reads; the bench raises
// the counts through TARQEN_ENDINGS_STOP_RUNS and TARQEN_ENDINGS_KILL_RUNS.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"
#include "process_trees.h"

namespace {

unsigned environmentNumber(const char* name, unsigned fallback) {
    const char* value = getenv(name);
    return value && *value ? static_cast<unsigned>(strtoul(value, nullptr, 10)) : fallback;
}

// Ids of the running processes of an executable, by its file name.
std::vector<DWORD> processesOf(const std::wstring& fileName) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, fileName.c_str()) == 0) found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// The processes of the executable that are still there after a while given
// for the system to end them (a job ends its processes once its last handle
// has closed); they are ended here, so that the next run starts clean.
unsigned processesLeft(const std::wstring& fileName) {
    std::vector<DWORD> left = processesOf(fileName);
    for (int i = 0; i < 300 && !left.empty(); ++i) {
        Sleep(10);
        left = processesOf(fileName);
    }
    for (DWORD id : left) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    return static_cast<unsigned>(left.size());
}

// Milliseconds from the start of the test's launcher of that name to the
// application's first report, looked for every poll milliseconds: the
// extraction and the creation of the child. 0 when it never reported.
DWORD timeToApplication(const char* name, DWORD poll) {
    ULONGLONG started = GetTickCount64();
    StartedProcess launcher = startProcess(commandLineOf({launcherPath(name), L"exit", L"0"}));
    DWORD elapsed = 0;
    for (DWORD waited = 0; waited < 60000 && elapsed == 0; waited += poll) {
        if (!valuesOf(parseReport(outputSoFar(launcher)), "pid").empty()) elapsed = DWORD(GetTickCount64() - started);
        else Sleep(poll);
    }
    ProcessResult result = finishProcess(launcher, 60000);
    EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
    return result.exitCode == 0 ? elapsed : 0;
}

// Three events a fifth of the time to the application apart, the first at a
// moment swept from 5 % to 110 % of it over the runs: the stop routine then
// runs while files are written, while the child is created and as it
// starts, and further events come while it is at work. (The system ends
// the process as soon as one handler returns: a child created in that
// moment and never let run stayed suspended for ever.)
TEST(Stops, AroundTheEndOfTheExtractionLeaveNoProcessAndNoDirectory) {
    const std::wstring executable = L"e2e_stops_launcher.exe";
    const unsigned runs = environmentNumber("TARQEN_ENDINGS_STOP_RUNS", 20);
    const DWORD events[] = {CTRL_C_EVENT, CTRL_CLOSE_EVENT, CTRL_BREAK_EVENT};
    const DWORD firstFrom = environmentNumber("TARQEN_ENDINGS_FIRST_FROM", 5);
    const DWORD firstTo = environmentNumber("TARQEN_ENDINGS_FIRST_TO", 110);
    const DWORD gapPercent = environmentNumber("TARQEN_ENDINGS_GAP", 20);
    removeLeftovers("e2e_stops");
    DWORD full = timeToApplication("stops", 5);
    ASSERT_GT(full, 0u) << "the application never reported";
    removeLeftovers("e2e_stops");
    unsigned processes = 0, directories = 0, stops = 0;
    for (unsigned run = 0; run < runs; ++run) {
        DWORD first = full * (firstFrom + (firstTo - firstFrom) * run / (runs > 1 ? runs - 1 : 1)) / 100;
        DWORD gap = full * gapPercent / 100;
        SCOPED_TRACE("run " + std::to_string(run) + ", first stop after " + std::to_string(first) + " of " +
                     std::to_string(full) + " ms");
        StartedProcess launcher = startProcess(commandLineOf({launcherPath("stops"), L"sleep", L"300"}));
        ASSERT_NE(launcher.process, nullptr);
        Sleep(first);
        for (DWORD eventType : events) {
            stops += deliverConsoleEvent(launcher.process, eventType);
            Sleep(gap);
        }
        ProcessResult result = finishProcess(launcher, 60000);
        EXPECT_FALSE(result.timedOut);
        // The system's handling (0 under Wine 8, 0xC000013A on Windows), or
        // the launcher's own end with that code when no handling came.
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 0xC000013A) << result.exitCode;
        EXPECT_EQ(result.standardOutput.find("Error, "), std::string::npos) << result.standardOutput;
        EXPECT_EQ(result.standardError, "");
        unsigned processesNow = processesLeft(executable);
        unsigned directoriesNow = removeLeftovers("e2e_stops");
        EXPECT_EQ(processesNow, 0u) << "processes of the executable left";
        EXPECT_EQ(directoriesNow, 0u) << "directories left";
        processes += processesNow;
        directories += directoriesNow;
    }
    printf("tally stops: runs %u stops %u processes-left %u directories-left %u time-to-application-ms %lu\n", runs,
           stops, processes, directories, static_cast<unsigned long>(full));
}

// Other launchers of another product, started one after another on threads
// of their own until stopped: they load the wineserver that the stopped
// launcher's process creations go through.
class LoadingLaunchers {
public:
    explicit LoadingLaunchers(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                ProcessTreeSlot slot;
                while (!done_) runProcess(commandLineOf({launcherPath("creation_load"), L"exit", L"0"}));
            });
    }
    ~LoadingLaunchers() {
        done_ = true;
        for (std::thread& thread : threads_) thread.join();
        removeLeftovers("e2e_creation_load");
    }

private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

// A Ctrl+C in every millisecond of the stretch in which the launcher creates
// its child, puts it into its job and lets it run, one start per step, while
// other launchers load the same wineserver. (Delivered while the main flow
// was inside the child's creation, a stop once left the launcher hung in the
// middle of its end and the child suspended, outside the job, for good.)
// Each start ends within the stop's bound, with nothing of it left.
TEST(Stops, AtEveryMillisecondOfTheChildsCreationEndInTimeAndLeaveNoChild) {
    const std::wstring executable = L"e2e_creation_launcher.exe";
    const unsigned steps = environmentNumber("TARQEN_ENDINGS_CREATION_STEPS", 200);
    const unsigned loaders = environmentNumber("TARQEN_ENDINGS_CREATION_LOAD", 3);
    // stoppedRunEndMilliseconds, and room for the start itself.
    const DWORD endBound = 60000 + 15000;
    removeLeftovers("e2e_creation");
    LoadingLaunchers load(loaders);
    ProcessTreeSlot slot;
    // The application's first report comes soon after its release: the
    // steps run from three quarters of them before it to a quarter after,
    // over the extraction's end, the creation and the release.
    DWORD full = 0;
    for (int i = 0; i < 3; ++i) {
        DWORD elapsed = timeToApplication("creation", 1);
        ASSERT_GT(elapsed, 0u);
        if (elapsed > full) full = elapsed;
    }
    ASSERT_GT(full, 0u) << "the application never reported";
    const DWORD from = full > steps * 3 / 4 ? full - steps * 3 / 4 : 0;
    removeLeftovers("e2e_creation");
    unsigned processes = 0, directories = 0, late = 0;
    for (unsigned step = 0; step < steps; ++step) {
        DWORD at = from + step;
        SCOPED_TRACE("step " + std::to_string(step) + ", stop after " + std::to_string(at) + " of " +
                     std::to_string(full) + " ms");
        StartedProcess launcher = startProcess(commandLineOf({launcherPath("creation"), L"sleep", L"300"}));
        ASSERT_NE(launcher.process, nullptr);
        Sleep(at);
        ULONGLONG sent = GetTickCount64();
        deliverConsoleEvent(launcher.process, CTRL_C_EVENT);
        ProcessResult result = finishProcess(launcher, endBound);
        DWORD took = DWORD(GetTickCount64() - sent);
        EXPECT_FALSE(result.timedOut) << "still running " << took << " ms after the stop";
        late += result.timedOut;
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == STATUS_CONTROL_C_EXIT) << describeResult(result);
        EXPECT_EQ(result.standardError, "");
        unsigned processesNow = processesLeft(executable);
        unsigned directoriesNow = removeLeftovers("e2e_creation");
        EXPECT_EQ(processesNow, 0u) << "processes of the executable left";
        EXPECT_EQ(directoriesNow, 0u) << "directories left";
        processes += processesNow;
        directories += directoriesNow;
    }
    printf("tally creation stops: steps %u loaders %u processes-left %u directories-left %u late %u "
           "start-ms %lu\n",
           steps, loaders, processes, directories, late, static_cast<unsigned long>(full));
}

// The launcher is ended while the application sleeps (it would report
// "woke" after 10 s); the application has started a program of its own, a
// copy of this test program that sleeps.
TEST(Killed, ALauncherEndedFromOutsideTakesTheApplicationAlong) {
    const std::wstring executable = L"e2e_killed_launcher.exe";
    const unsigned runs = environmentNumber("TARQEN_ENDINGS_KILL_RUNS", 3);
    removeLeftovers("e2e_killed");
    unsigned applications = 0, directories = 0, spawnedAlive = 0;
    for (unsigned run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::wstring spawnLine = commandLineOf({ownProgramPath(), L"--sleep", L"30000"});
        StartedProcess launcher =
            startProcess(commandLineOf({launcherPath("killed"), L"spawn-sleep", L"10000", spawnLine}));
        ASSERT_NE(launcher.process, nullptr);
        std::vector<ReportLine> report = waitForReport(launcher, "spawned", 60000);
        std::vector<std::wstring> application = valuesOf(report, "pid"), spawned = valuesOf(report, "spawned");
        ASSERT_FALSE(spawned.empty()) << outputSoFar(launcher);
        HANDLE applicationProcess =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, wcstoul(application[0].c_str(), nullptr, 10));
        HANDLE spawnedProcess = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                            wcstoul(spawned[0].c_str(), nullptr, 10));
        ASSERT_NE(applicationProcess, nullptr);
        ASSERT_NE(spawnedProcess, nullptr);
        ASSERT_TRUE(TerminateProcess(launcher.process, 0xDEAD));
        WaitForSingleObject(launcher.process, 10000);
        bool applicationEnded = WaitForSingleObject(applicationProcess, 1000) == WAIT_OBJECT_0;
        EXPECT_TRUE(applicationEnded) << "the application still runs 1 s after its launcher ended";
        bool spawnedRuns = WaitForSingleObject(spawnedProcess, 0) == WAIT_TIMEOUT;
        EXPECT_TRUE(spawnedRuns) << "what the application started did not live on";
        ProcessResult result = finishProcess(launcher, 10000);
        EXPECT_EQ(result.exitCode, 0xDEADu);
        EXPECT_TRUE(valuesOf(parseReport(result.standardOutput), "woke").empty()) << result.standardOutput;
        unsigned applicationsNow = processesLeft(executable);
        EXPECT_EQ(applicationsNow, 0u) << "processes of the executable left";
        applications += applicationsNow;
        spawnedAlive += spawnedRuns;
        TerminateProcess(spawnedProcess, 0);
        WaitForSingleObject(spawnedProcess, 5000);
        CloseHandle(spawnedProcess);
        CloseHandle(applicationProcess);
        // Nobody is left to remove the directory of a launcher ended from
        // outside: the next start's sweep does, before it makes its own.
        ProcessResult next = runProcess(commandLineOf({launcherPath("killed"), L"exit", L"0"}));
        EXPECT_EQ(next.exitCode, 0u) << describeResult(next);
        unsigned directoriesNow = removeLeftovers("e2e_killed");
        EXPECT_EQ(directoriesNow, 0u) << "directories left after the next start";
        directories += directoriesNow;
    }
    printf("tally killed: runs %u applications-left %u directories-left %u spawned-alive %u\n", runs, applications,
           directories, spawnedAlive);
    EXPECT_EQ(applications, 0u);
    EXPECT_EQ(spawnedAlive, runs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--sleep") == 0) {
        Sleep(strtoul(argv[2], nullptr, 10));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
