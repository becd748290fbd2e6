// The console control handler in a real process that has registered it,
// with the events delivered as the system delivers them (a thread at
// kernelbase's CtrlRoutine). Each case runs this program again as a child
// that plays a launcher run at one moment of its life.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "console_control.h"
#include "process_run.h"
#include "relaunch.h"
#include "stop.h"
#include "run_state.h"

namespace {

const DWORD sleeperMilliseconds = 20000;

// Child side: a launcher run with its target directory, cleanupAllowed as
// given and, when asked, a running child published to the stop. It ends
// by itself with 5 after a while (longer than the handler's grace for the
// child, as a launcher's main flow would still be waiting), unless the
// system's handling of an event ends it first.
int playLauncher(const wchar_t* directory, bool allowed, bool withChild) {
    wcscpy(targetDirectory, directory);
    registerConsoleControlHandler();
    if (allowed) InterlockedExchange(&cleanupAllowed, 1);
    DWORD childId = 0;
    if (withChild) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        std::wstring line = commandLineOf({ownProgramPath(), L"--sleep", std::to_wstring(sleeperMilliseconds)});
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
            return 100;
        }
        CloseHandle(child.hThread);
        childId = child.dwProcessId;
        publishChild(child.hProcess);
    }
    printf("ready %lu\n", childId);
    fflush(stdout);
    Sleep(10000);
    printf("normal end\n");
    fflush(stdout);
    return 5;
}

// Child side: an ending event has come and the stop routine has run before
// the main flow relaunches (no child to end yet; the directory removed).
// The main flow then creates no child at all: the relaunched child (this
// program again, recognised by the directory variable that the relaunch
// publishes) would leave a marker. With no system handling to follow, as
// after an ending that the system does not end us for, the run ends itself.
int relaunchAfterStop(const wchar_t* directory) {
    wcscpy(targetDirectory, directory);
    argumentCount = __argc;
    argumentVector = __wargv;
    InterlockedExchange(&cleanupAllowed, 1);
    stopLauncherRun();
    return relaunchAndWait();
}

// The main flow's closes of handles to its ended child, each a moment at which
// a stop can come: the image's import slot of CloseHandle (the launcher's
// calls go through it) points here while a test arms it. At the armed one of
// those closes, on the main flow, a Ctrl+C is delivered to this process as
// the system delivers it, and the close waits (bounded) for the stop to end
// the process. Closes on other threads (the stop routine's own) pass.
typedef BOOL(WINAPI* CloseFunction)(HANDLE);
CloseFunction systemCloseHandle;
DWORD mainFlowThread;
unsigned closesToStopAt;
unsigned closesOfEndedChild;

bool isEndedChild(HANDLE handle) {
    DWORD id = GetProcessId(handle);
    DWORD exitCode = STILL_ACTIVE;
    return id != 0 && id != GetCurrentProcessId() && GetExitCodeProcess(handle, &exitCode) && exitCode != STILL_ACTIVE;
}

BOOL WINAPI closeWithStop(HANDLE handle) {
    if (GetCurrentThreadId() == mainFlowThread && isEndedChild(handle) && ++closesOfEndedChild == closesToStopAt) {
        printf("stop at close %u\n", closesOfEndedChild);
        fflush(stdout);
        deliverConsoleEvent(GetCurrentProcess(), CTRL_C_EVENT);
        // The stop ends the process from its own thread.
        Sleep(20000);
    }
    return systemCloseHandle(handle);
}

// The slot of function in this image's import table for dll; null if none.
void** importSlotOf(const char* dll, const char* function) {
    unsigned char* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const IMAGE_NT_HEADERS* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name;
         ++module) {
        if (_stricmp(reinterpret_cast<const char*>(base + module->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(named->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

bool armStopAtClose(unsigned close) {
    void** slot = importSlotOf("kernel32.dll", "CloseHandle");
    DWORD protection = 0;
    if (slot == nullptr || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
    systemCloseHandle = reinterpret_cast<CloseFunction>(*slot);
    mainFlowThread = GetCurrentThreadId();
    closesToStopAt = close;
    *slot = reinterpret_cast<void*>(closeWithStop);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}

const DWORD childOwnExitCode = 9;

// Child side: the main flow's own relaunch and wait, with a child (this
// program again, recognised by the directory variable that the relaunch
// publishes) that ends by itself at once with 9, and a stop armed at one of
// the main flow's closes of its handles.
int relaunchWithStopAtClose(const wchar_t* directory, unsigned close) {
    wcscpy(targetDirectory, directory);
    argumentCount = __argc;
    argumentVector = __wargv;
    registerConsoleControlHandler();
    InterlockedExchange(&cleanupAllowed, 1);
    if (!armStopAtClose(close)) return 100;
    return relaunchAndWait();
}

struct Played {
    StartedProcess launcher;
    HANDLE child = nullptr;
};

// Starts the child and waits until it reports ready; opens its sleeper.
Played startPlaying(const std::wstring& directory, bool allowed, bool withChild) {
    Played played;
    played.launcher = startProcess(commandLineOf({ownProgramPath(), L"--play", directory, allowed ? L"1" : L"0",
                                                  withChild ? L"1" : L"0"}));
    for (int i = 0; i < 600 && outputSoFar(played.launcher).find("ready") == std::string::npos; ++i) Sleep(10);
    std::string output = outputSoFar(played.launcher);
    size_t ready = output.find("ready ");
    if (ready != std::string::npos && withChild) {
        DWORD id = strtoul(output.c_str() + ready + 6, nullptr, 10);
        played.child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    }
    return played;
}

std::wstring directoryWithFiles(const std::wstring& name) {
    std::wstring directory = freshScratchDirectory(name);
    CreateDirectoryW((directory + L"\\data").c_str(), nullptr);
    writeWholeFile(directory + L"\\data\\a.txt", "a");
    writeWholeFile(directory + L"\\b.txt", "b");
    return directory;
}

TEST(ConsoleControl, BeforeTheHeaderIsAcceptedRemovesNothing) {
    std::wstring directory = directoryWithFiles(L"events-before-header");
    Played played = startPlaying(directory, false, false);
    ASSERT_TRUE(deliverConsoleEvent(played.launcher.process, CTRL_C_EVENT));
    ProcessResult result = finishProcess(played.launcher, 10000);
    EXPECT_FALSE(result.timedOut);
    // The stop ended it, not its own end, with the code of a Ctrl+C ending.
    EXPECT_EQ(result.standardOutput.find("normal end"), std::string::npos);
    EXPECT_EQ(result.exitCode, STATUS_CONTROL_C_EXIT);
    EXPECT_TRUE(pathExists(directory + L"\\data\\a.txt"));
    EXPECT_TRUE(pathExists(directory + L"\\b.txt"));
}

// The handler leaves these events alone. What the system then does with
// them is its own affair (Wine 8 ends the process for any event that no
// handler takes), so the test looks at what the handler would have touched.
TEST(ConsoleControl, OtherEventTypesChangeNothing) {
    for (DWORD eventType : {3ul, 4ul, 7ul}) {
        SCOPED_TRACE(eventType);
        std::wstring directory = directoryWithFiles(L"events-other-" + std::to_wstring(eventType));
        Played played = startPlaying(directory, true, true);
        ASSERT_NE(played.child, nullptr);
        ASSERT_TRUE(deliverConsoleEvent(played.launcher.process, eventType));
        ProcessResult result = finishProcess(played.launcher, 20000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(WaitForSingleObject(played.child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(pathExists(directory + L"\\data\\a.txt"));
        TerminateProcess(played.child, 0);
        CloseHandle(played.child);
    }
}

TEST(ConsoleControl, EndsAChildThatOutlastsItsGraceWithExitCode0AndRemovesTheDirectory) {
    std::wstring directory = directoryWithFiles(L"events-terminate");
    Played played = startPlaying(directory, true, true);
    ASSERT_NE(played.child, nullptr);
    ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(deliverConsoleEvent(played.launcher.process, CTRL_BREAK_EVENT));
    ASSERT_EQ(WaitForSingleObject(played.child, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
    ULONGLONG ended = GetTickCount64();
    DWORD childExitCode = 99;
    GetExitCodeProcess(played.child, &childExitCode);
    CloseHandle(played.child);
    ProcessResult result = finishProcess(played.launcher, 15000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput.find("normal end"), std::string::npos);
    EXPECT_EQ(childExitCode, 0u);
    // The application did not end by itself: the code of a Ctrl+C ending.
    EXPECT_EQ(result.exitCode, STATUS_CONTROL_C_EXIT);
    // The child had its 5 s before it was ended.
    EXPECT_GE(ended - sent, 4500u);
    EXPECT_FALSE(pathExists(directory));
}

// A child that the main flow would create after a stop is never created:
// otherwise it would run on after its launcher has ended, with its files in
// use and its directory left behind. The main flow reports nothing and ends
// the run with the code of a Ctrl+C ending, since no application ended by
// itself.
TEST(ConsoleControl, AfterAStopNoChildIsCreatedAndTheRunEndsWithTheCodeOfACtrlCEnding) {
    std::wstring directory = directoryWithFiles(L"events-stop-before-child");
    std::wstring marker = freshScratchDirectory(L"events-stop-marker") + L"\\child-ran";
    StartedProcess launcher =
        startProcess(commandLineOf({ownProgramPath(), L"--relaunch-after-stop", directory, marker}));
    for (int i = 0; i < 1000 && pathExists(directory); ++i) Sleep(10);
    EXPECT_FALSE(pathExists(directory));
    ProcessResult result = finishProcess(launcher, 30000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, STATUS_CONTROL_C_EXIT);
    EXPECT_FALSE(pathExists(marker));
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
}

// The child ends by itself, and the main flow takes its handle back, closes
// its handles and notes its exit code: a stop at any of those moments ends
// the run with the application's own code, not with the code of a Ctrl+C
// ending, and removes the directory. One run per close, until a run goes
// past the last close without a stop.
TEST(ConsoleControl, AStopAsTheMainFlowTakesBackAnEndedChildEndsTheRunWithTheChildsCode) {
    unsigned stopped = 0;
    for (unsigned close = 1; close <= 8; ++close) {
        SCOPED_TRACE("stop at close " + std::to_string(close));
        std::wstring directory = directoryWithFiles(L"events-take-back-" + std::to_wstring(close));
        ProcessResult result = runProcess(
            commandLineOf({ownProgramPath(), L"--stop-at-close", std::to_wstring(close), directory}));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, childOwnExitCode) << describeResult(result);
        EXPECT_EQ(result.standardError, "");
        EXPECT_FALSE(pathExists(directory));
        if (result.standardOutput != "stop at close " + std::to_string(close) + "\r\n") {
            EXPECT_EQ(result.standardOutput, "");
            break;
        }
        ++stopped;
    }
    // The main flow closes two handles to the ended child: its own and the
    // one it published.
    EXPECT_GE(stopped, 2u);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--stop-at-close") == 0) {
        if (GetEnvironmentVariableW(L"TARQEN_ONEFILE_DIRECTORY", nullptr, 0) != 0) return childOwnExitCode;
        return relaunchWithStopAtClose(__wargv[3], strtoul(argv[2], nullptr, 10));
    }
    if (argc == 4 && strcmp(argv[1], "--relaunch-after-stop") == 0) {
        if (GetEnvironmentVariableW(L"TARQEN_ONEFILE_DIRECTORY", nullptr, 0) != 0) {
            writeWholeFile(__wargv[3], "ran");
            return 7;
        }
        return relaunchAfterStop(__wargv[2]);
    }
    if (argc == 5 && strcmp(argv[1], "--play") == 0) {
        return playLauncher(__wargv[2], strcmp(argv[3], "1") == 0, strcmp(argv[4], "1") == 0);
    }
    if (argc == 3 && strcmp(argv[1], "--sleep") == 0) {
        Sleep(strtoul(argv[2], nullptr, 10));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
