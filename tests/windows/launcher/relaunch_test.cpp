// The child's command line and the directory removal. The line is checked
// against the real C runtime: a child of this program rebuilds its own
// command line and starts a grandchild with it, which reports the argument
// vector that its C runtime split.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "probe_report.h"
#include "child_start.h"
#include "process_run.h"
#include "relaunch.h"
#include "stop.h"
#include "run_state.h"

namespace {

const wchar_t modeVariable[] = L"TARQEN_TEST_MODE";
const uint32_t abortExitCode = 3;

TEST(ChildCommandLine, ArgumentsBeginBehindElementZeroAsTheCRuntimeEndsIt) {
    const struct {
        std::wstring line, arguments;
    } cases[] = {
        {L"prog a b", L"a b"},
        {L"\"C:\\my dir\\prog.exe\" a", L"a"},
        {L"\"quoted\"glued on", L"glued on"},
        {L"prog\"with quote\" rest", L"quote\" rest"},
        {L"prog \t \t\"a\"\"b c\"", L"\"a\"\"b c\""},
        {L"prog\ttab", L"tab"},
        {L"prog", L""},
        {L"prog  \t ", L""},
        {L"\"unclosed a b", L""},
        {L"\"\" empty element", L"empty element"},
        {L"C:\\dir\\ \"x\\\"", L"\"x\\\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.line));
        EXPECT_EQ(std::wstring(argumentsAfterProgramName(c.line.c_str())), c.arguments);
    }
}

// Child side of the bound cases: rebuild our own line and report the length
// reached, or abort.
int rebuildAndReportLength() {
    buildChildCommandLine();
    printf("length %zu\n", wcslen(childCommandLine));
    return 0;
}

// Starts this program as the bound child, its module file name given apart
// and element 0 of its line a single letter, so that the rebuilt line (the
// module file name in quotes) is longer than the line it was started with.
ProcessResult runBoundChild(const std::wstring& arguments) {
    std::wstring program = ownProgramPath();
    std::wstring line = arguments.empty() ? L"x" : L"x " + arguments;
    std::wstring scratch = freshScratchDirectory(L"bound");
    STARTUPINFOW startup;
    redirectToFiles(startup, scratch + L"\\out.txt", scratch + L"\\err.txt");
    SetEnvironmentVariableW(modeVariable, L"bound");
    PROCESS_INFORMATION child = {};
    BOOL created =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(modeVariable, nullptr);
    closeRedirection(startup);
    ProcessResult result;
    EXPECT_TRUE(created) << GetLastError();
    if (!created) return result;
    WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    result.exitCode = code;
    result.standardOutput = readWholeFile(scratch + L"\\out.txt");
    result.standardError = readWholeFile(scratch + L"\\err.txt");
    return result;
}

TEST(ChildCommandLine, StopsTheProcessBeyond32767Units) {
    // The rebuilt line: the module file name, its two quotes, one blank and
    // the arguments.
    const size_t room = 32767 - (ownProgramPath().size() + 3);
    const struct {
        size_t argumentUnits;
        // The length reached; 0 where the process must stop.
        size_t length;
    } cases[] = {
        {0, ownProgramPath().size() + 2},
        {1, ownProgramPath().size() + 4},
        {room - 1, 32766},
        {room, 32767},
        {room + 1, 0},
        {room + 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.argumentUnits) + " units of arguments");
        ProcessResult result = runBoundChild(std::wstring(c.argumentUnits, L'a'));
        if (c.length != 0) {
            EXPECT_EQ(result.exitCode, 0u) << result.standardError;
            EXPECT_EQ(result.standardOutput, "length " + std::to_string(c.length) + "\r\n");
        } else {
            EXPECT_EQ(result.exitCode, abortExitCode);
            EXPECT_EQ(result.standardOutput, "");
        }
    }
}

// Child side of the round trip: rebuild the line, start this program with it
// (as relaunchAndWait does: the module file name as application name), and
// end with the grandchild's exit code.
int rebuildAndStart() {
    buildChildCommandLine();
    SetEnvironmentVariableW(modeVariable, L"report");
    return int(runOwnProgramWithOurHandles(childCommandLine, 100));
}

int reportArguments() {
    for (int i = 0; i < __argc; ++i) reportLine("arg", __wargv[i]);
    return 0;
}

std::string describe(const std::vector<std::wstring>& arguments) {
    std::string text;
    for (const std::wstring& argument : arguments) text += "[" + narrowUtf8(argument) + "] ";
    return text;
}

// What the grandchild's C runtime made of the line that the child rebuilt
// from one started with arguments.
std::vector<std::wstring> roundTrip(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> line = {ownProgramPath()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment[modeVariable] = L"rebuild";
    ProcessResult result = runProcess(commandLineOf(line), options);
    EXPECT_EQ(result.exitCode, 0u) << describe(arguments) << "\n" << describeResult(result);
    return valuesOf(parseReport(result.standardOutput), "arg");
}

void expectRoundTrip(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> received = roundTrip(arguments);
    ASSERT_FALSE(received.empty()) << describe(arguments);
    // Element 0 is the module file name, whatever the user called us by.
    EXPECT_EQ(received[0], ownProgramPath());
    EXPECT_EQ(std::vector<std::wstring>(received.begin() + 1, received.end()), arguments) << describe(arguments);
}

TEST(ChildCommandLine, CarriesTrickyArgumentsThroughTheCRuntime) {
    const std::vector<std::vector<std::wstring>> vectors = {
        {L"alpha", L"two words", L"C:\\dir\\", L"C:\\my dir\\", L"say \"hi\"", L"a\\\"b", L"x\\\\y z"},
        {L"a", L"", L"b"},
        {L"", L"", L""},
        {L"", L"first empty"},
        {L"last empty", L""},
        {L"\"", L"\\", L"\\\\\"", L"\"\"", L"\\\" \\", L"trail\\\\"},
        {L"tab\tinside", L"\t", L" ", L"  two  blanks  ", L"line\nfeed", L"v\vtab"},
        {L"caf\u00e9", L"\u4e2d\u6587 \u6587", L"\U0001F600", L"\u00e9\"\u00e9"},
        {L"--gtest_list_tests"},
    };
    for (const auto& vector : vectors) expectRoundTrip(vector);
}

std::vector<std::wstring> randomVector(std::mt19937& random) {
    static const std::wstring alphabet = L"aZ9 \t\"\\\\\\\n\v.-:/=\u00e9\u4e2d\U0001F600";
    std::vector<std::wstring> arguments(random() % 6);
    for (std::wstring& argument : arguments) {
        size_t length = random() % 4 == 0 ? 0 : random() % 12;
        for (size_t i = 0; i < length; ++i) argument += alphabet[random() % alphabet.size()];
    }
    return arguments;
}

// Runs body(i) for i in [0, count) on a few threads; each i starts processes.
template <typename Body>
void inParallel(unsigned count, Body body) {
    std::atomic<unsigned> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (unsigned i; (i = next++) < count;) body(i);
        });
    for (std::thread& thread : threads) thread.join();
}

TEST(ChildCommandLine, CarriesRandomArgumentVectorsThroughTheCRuntime) {
    const unsigned count = 300;
    std::vector<std::vector<std::wstring>> vectors(count), received(count);
    std::mt19937 random(20261201);
    for (auto& vector : vectors) vector = randomVector(random);
    inParallel(count, [&](unsigned i) { received[i] = roundTrip(vectors[i]); });
    for (unsigned i = 0; i < count; ++i) {
        ASSERT_FALSE(received[i].empty()) << describe(vectors[i]);
        EXPECT_EQ(std::vector<std::wstring>(received[i].begin() + 1, received[i].end()), vectors[i])
            << describe(vectors[i]);
    }
}

// A file held open without delete sharing keeps the tree from going until
// the holder lets go.
struct HeldTree {
    std::wstring root;
    HANDLE held;
    explicit HeldTree(const std::wstring& name) : root(freshScratchDirectory(name) + L"\\run") {
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW((root + L"\\data").c_str(), nullptr);
        writeWholeFile(root + L"\\data\\held.txt", "held");
        writeWholeFile(root + L"\\free.txt", "free");
        held = CreateFileW((root + L"\\data\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    ~HeldTree() {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    }
};

void pointCleanupAt(const std::wstring& directory, bool allowed) {
    wcscpy(targetDirectory, directory.c_str());
    InterlockedExchange(&cleanupAllowed, allowed ? 1 : 0);
}

TEST(CleanupTargetDirectory, RemovesTheTreeOnceAHeldFileIsReleased) {
    HeldTree tree(L"cleanup-released");
    ASSERT_NE(tree.held, INVALID_HANDLE_VALUE);
    std::thread release([&] {
        Sleep(700);
        CloseHandle(tree.held);
        tree.held = INVALID_HANDLE_VALUE;
    });
    pointCleanupAt(tree.root, true);
    cleanupTargetDirectory();
    release.join();
    EXPECT_FALSE(pathExists(tree.root));
}

TEST(CleanupTargetDirectory, GivesUpAndLeavesTheTreeWhenTheFileStaysHeld) {
    HeldTree tree(L"cleanup-held");
    ASSERT_NE(tree.held, INVALID_HANDLE_VALUE);
    pointCleanupAt(tree.root, true);
    cleanupTargetDirectory();
    EXPECT_TRUE(pathExists(tree.root + L"\\data\\held.txt"));
    EXPECT_FALSE(pathExists(tree.root + L"\\free.txt"));
}

TEST(CleanupTargetDirectory, RemovesNothingBeforeTheHeaderIsAccepted) {
    std::wstring root = freshScratchDirectory(L"cleanup-not-allowed");
    writeWholeFile(root + L"\\kept.txt", "kept");
    pointCleanupAt(root, false);
    cleanupTargetDirectory();
    EXPECT_TRUE(pathExists(root + L"\\kept.txt"));
}

}  // namespace

int main(int argc, char** argv) {
    wchar_t mode[32] = L"";
    GetEnvironmentVariableW(modeVariable, mode, 32);
    if (wcscmp(mode, L"rebuild") == 0) return rebuildAndStart();
    if (wcscmp(mode, L"report") == 0) return reportArguments();
    if (wcscmp(mode, L"bound") == 0) return rebuildAndReportLength();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
