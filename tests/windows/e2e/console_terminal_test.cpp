// A console launcher on a real console: this program runs under a
// pseudo-terminal (run_in_terminal.sh), where Wine gives it a console that
// it shares with the launcher it starts, and the launcher with its child.
// Events go to every process of that console, this one included, which
// handles them and lives on.
//
// Wine 8 gives a GUI program the console it was started from as well
// (Windows gives it none), so the reach of an event alone would not tell
// the subsystems apart here; the interactive prompt does, which waits only
// for console programs (for a GUI launcher, Wine's cmd goes on at once and
// prints "after 0").
//
// What Wine 8 does not show, measured here: Ctrl+Break can neither be
// generated (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ...) fails with
// error 6 for every group) nor typed (a VK_CANCEL key gives no event);
// closing the terminal (its hang-up) delivers no CTRL_CLOSE_EVENT, the
// program runs on. Not tried here: log-off and shutdown, which come from
// the session rather than the console, and a new console for a launcher
// started from Explorer (CREATE_NEW_CONSOLE fails without a display). The
// launcher's handling of those events is console_event_test's, through the
// system's CtrlRoutine. A
// typed Ctrl+C goes in as console input, where Wine's console also takes
// the terminal's keys from; Wine makes an event of the key-up record too,
// so only the key-down is typed, one press as the user's keyboard gives
// one event on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "child_start.h"
#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

std::wstring consoleLauncher() {
    return launcherPath("console");
}

BOOL WINAPI keepThisProgram(DWORD) { return TRUE; }

HANDLE consoleHandle(const wchar_t* name) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
}

class ConsoleTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        DWORD mode = 0;
        HANDLE input = consoleHandle(L"CONIN$");
        ASSERT_TRUE(input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
            << "no console: run this program through run_in_terminal.sh";
        CloseHandle(input);
        ASSERT_TRUE(SetConsoleCtrlHandler(keepThisProgram, TRUE));
    }
};

// Types Ctrl+C into the console: the key-down record (see above).
bool typeControlC() {
    HANDLE input = consoleHandle(L"CONIN$");
    INPUT_RECORD key = {};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = 'C';
    key.Event.KeyEvent.uChar.UnicodeChar = 3;
    key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    DWORD written = 0;
    BOOL typed = WriteConsoleInputW(input, &key, 1, &written);
    CloseHandle(input);
    return typed && written == 1;
}

// Ctrl+C in the console reaches the launcher and the application at once: the application's own handler runs and the system's
// handling ends it, the launcher sees its child end within the grace
// period, removes the directory and ends with the application's exit code.
TEST_F(ConsoleTerminal, AConsoleEventReachesTheApplicationsOwnHandlerAndTheDirectoryGoes) {
    const struct {
        const char* how;
        DWORD eventType;
        bool typed;
    } cases[] = {
        {"Ctrl+C from GenerateConsoleCtrlEvent", CTRL_C_EVENT, false},
        {"Ctrl+C typed into the console", CTRL_C_EVENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        StartedProcess launcher = startProcess(commandLineOf({consoleLauncher(), L"console-handler"}));
        ASSERT_NE(launcher.process, nullptr) << readWholeFile(launcher.errorPath);
        ASSERT_FALSE(valuesOf(waitForReport(launcher, "handler", 30000), "handler").empty()) << outputSoFar(launcher);
        ULONGLONG sent = GetTickCount64();
        if (c.typed) {
            ASSERT_TRUE(typeControlC());
        } else {
            ASSERT_TRUE(GenerateConsoleCtrlEvent(c.eventType, 0)) << GetLastError();
        }
        ProcessResult result = finishProcess(launcher, 20000);
        ULONGLONG ended = GetTickCount64();
        std::string described = "exit code " + std::to_string(result.exitCode) + "\nstdout: " +
                                result.standardOutput + "\nstderr: " + result.standardError;
        EXPECT_FALSE(result.timedOut) << described;
        std::vector<ReportLine> report = parseReport(result.standardOutput);
        // One event, seen once by the application's handler; it never woke.
        EXPECT_EQ(valuesOf(report, "ctrl"), std::vector<std::wstring>{std::to_wstring(c.eventType)}) << described;
        EXPECT_TRUE(valuesOf(report, "woke").empty()) << described;
        // Ended with the event, not after the launcher's 5 s grace.
        EXPECT_LT(ended - sent, 4500u) << described;
        std::vector<std::wstring> dll = valuesOf(report, "dll");
        ASSERT_EQ(dll.size(), 1u) << described;
        EXPECT_FALSE(pathExists(directoryOf(dll[0]))) << described;
    }
}

// A stopped run ends with the application's own exit code when the
// application ended by itself within its grace, as a direct start of it
// would; otherwise with the code of a Ctrl+C ending, never with 0 (the
// code that Wine's own handling of the event gives). Ctrl+C is typed.
TEST_F(ConsoleTerminal, ACtrlCEndsTheRunWithTheApplicationsCodeOrThatOfACtrlCEnding) {
    const struct {
        const wchar_t* command;
        DWORD exitCode;
        DWORD atLeastMilliseconds;
    } cases[] = {
        {L"console-exit", 1, 0},
        {L"console-ignore", STATUS_CONTROL_C_EXIT, 4500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.command));
        StartedProcess launcher = startProcess(commandLineOf({consoleLauncher(), c.command}));
        ASSERT_NE(launcher.process, nullptr) << readWholeFile(launcher.errorPath);
        ASSERT_FALSE(valuesOf(waitForReport(launcher, "handler", 30000), "handler").empty()) << outputSoFar(launcher);
        ULONGLONG sent = GetTickCount64();
        ASSERT_TRUE(typeControlC());
        ProcessResult result = finishProcess(launcher, 30000);
        ULONGLONG ended = GetTickCount64();
        EXPECT_FALSE(result.timedOut) << describeResult(result);
        std::vector<ReportLine> report = parseReport(result.standardOutput);
        EXPECT_EQ(valuesOf(report, "ctrl"), std::vector<std::wstring>{L"0"}) << describeResult(result);
        EXPECT_TRUE(valuesOf(report, "woke").empty()) << describeResult(result);
        EXPECT_EQ(result.exitCode, c.exitCode) << describeResult(result);
        // The application that goes on has its grace before it is ended.
        EXPECT_GE(ended - sent, c.atLeastMilliseconds) << describeResult(result);
        std::vector<std::wstring> dll = valuesOf(report, "dll");
        ASSERT_EQ(dll.size(), 1u) << describeResult(result);
        EXPECT_FALSE(pathExists(dll[0].substr(0, dll[0].rfind(L'\\')))) << describeResult(result);
    }
}

// Started on the console without redirection, as a shell starts a console
// program, the launcher hands the console to the application: its lines
// appear on the console in order, and the exit code is the application's.
TEST_F(ConsoleTerminal, TheApplicationWritesOnTheConsoleTheLauncherWasStartedFrom) {
    HANDLE output = consoleHandle(L"CONOUT$"), input = consoleHandle(L"CONIN$");
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO screen;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output, &screen));
    // An empty screen, the cursor at its top.
    DWORD done = 0;
    FillConsoleOutputCharacterW(output, L' ', screen.dwSize.X * screen.dwSize.Y, COORD{0, 0}, &done);
    SetConsoleCursorPosition(output, COORD{0, 0});
    HANDLE process = startWithHandles(commandLineOf({consoleLauncher(), L"streams", L"5"}), input, output, output);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    // The screen's lines that are no report lines, as the user reads them.
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output, &screen));
    std::string shown;
    for (SHORT row = 0; row < screen.dwCursorPosition.Y; ++row) {
        std::wstring text(screen.dwSize.X, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(output, text.data(), screen.dwSize.X, COORD{0, row}, &read);
        text.resize(text.find_last_not_of(L' ') + 1);
        if (text.rfind(L"line ", 0) == 0) shown += narrowUtf8(text) + "\n";
    }
    CloseHandle(output);
    CloseHandle(input);
    EXPECT_EQ(exitCode, 5u) << shown;
    EXPECT_EQ(shown,
              "line 1 on stdout\nline 2 on stderr\nline 3 on stdout\n"
              "line 4 on stderr\nline 5 on stdout\nline 6 on stderr\n");
}

// Types text into the console, one key press per character.
void typeText(const std::wstring& text) {
    HANDLE input = consoleHandle(L"CONIN$");
    for (wchar_t c : text) {
        INPUT_RECORD keys[2] = {};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            keys[i].Event.KeyEvent.uChar.UnicodeChar = c;
        }
        DWORD written = 0;
        WriteConsoleInputW(input, keys, 2, &written);
    }
    CloseHandle(input);
}

// The command typed at an interactive prompt: the prompt waits for the
// launcher, the application's lines come before the next command's, and
// %errorlevel% is the application's exit code.
TEST_F(ConsoleTerminal, AnInteractivePromptWaitsForTheLauncherAndGetsItsExitCode) {
    std::wstring transcript = freshScratchDirectory(L"console_prompt") + L"\\transcript.txt";
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE input = consoleHandle(L"CONIN$");
    HANDLE output = CreateFileW(transcript.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    FlushConsoleInputBuffer(input);
    typeText(L"\"" + consoleLauncher() + L"\" streams 7\recho after %errorlevel%\rexit\r");
    HANDLE process = startWithHandles(L"cmd.exe /q /k", input, output, output);
    ASSERT_NE(process, nullptr);
    CloseHandle(output);
    CloseHandle(input);
    EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(process);
    std::string shown;
    for (char c : readWholeFile(transcript))
        if (c != '\r') shown += c;
    std::string kept;
    for (size_t start = 0; start < shown.size();) {
        size_t end = shown.find('\n', start);
        std::string line = shown.substr(start, end - start + 1);
        if (parseReport(line).empty()) kept += line;
        start = end == std::string::npos ? shown.size() : end + 1;
    }
    EXPECT_EQ(kept,
              "line 1 on stdout\nline 2 on stderr\nline 3 on stdout\n"
              "line 4 on stderr\nline 5 on stdout\nline 6 on stderr\nafter 7\n")
        << shown;
}

}  // namespace
