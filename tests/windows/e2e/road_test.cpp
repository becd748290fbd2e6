// The whole road of a start, with real launcher executables around the probe
// application: a launcher run extracts, starts itself again, the host run
// enters the probe, and the launcher removes the directory and ends with the
// probe's exit code. Each case drives the executable as a user's shell would.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child_start.h"
#include "file_tree.h"
#include "launcher_runs.h"
#include "level_swap.h"
#include "probe_report.h"
#include "process_run.h"
#include "process_trees.h"
#include "typed_command_lines.h"

namespace {

const uint32_t abortExitCode = 3;

struct LauncherRun {
    ProcessResult result;
    std::vector<ReportLine> report;
    std::vector<std::wstring> values(const std::string& key) const { return valuesOf(report, key); }
    std::wstring value(const std::string& key) const {
        std::vector<std::wstring> all = values(key);
        return all.empty() ? L"" : all.front();
    }
    // The target directory: where the probe found itself.
    std::wstring directory() const {
        return directoryOf(value("dll"));
    }
};

LauncherRun runLine(const std::wstring& commandLine, const ProcessOptions& options = {}) {
    LauncherRun run;
    run.result = runProcess(commandLine, options);
    run.report = parseReport(run.result.standardOutput);
    return run;
}

LauncherRun runLauncher(const std::string& name, const std::vector<std::wstring>& arguments,
                const ProcessOptions& options = {}) {
    std::vector<std::wstring> line = {launcherPath(name)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runLine(commandLineOf(line), options);
}

// What a program started directly with the same arguments receives from its
// C runtime: this test program reports its own argument vector.
std::vector<std::wstring> directArguments(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> line = {ownProgramPath(), L"--report-arguments"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProcess(commandLineOf(line));
    EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
    std::vector<std::wstring> received = valuesOf(parseReport(result.standardOutput), "arg");
    return received.size() < 2 ? received : std::vector<std::wstring>(received.begin() + 2, received.end());
}

std::vector<std::wstring> tail(const std::vector<std::wstring>& values) {
    return values.empty() ? values : std::vector<std::wstring>(values.begin() + 1, values.end());
}

std::string describe(const std::vector<std::wstring>& arguments) {
    std::string text;
    for (const std::wstring& argument : arguments) text += "[" + narrowUtf8(argument) + "] ";
    return text;
}

// The run reached the probe in a fresh directory under the launcher's
// product folder, and that directory is gone now.
void expectDirectoryRemoved(const LauncherRun& run, const std::string& product) {
    std::wstring directory = run.directory();
    EXPECT_EQ(directoryOf(directory), L"C:\\tarqen-tests\\" + widenUtf8(product));
    EXPECT_FALSE(pathExists(directory)) << narrowUtf8(directory);
}

// Runs body(i) for i in [0, count) on threads; each i starts processes.
template <typename Body>
void inParallel(unsigned count, unsigned threads, Body body) {
    std::atomic<unsigned> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (unsigned i; (i = next++) < count;) body(i);
        });
    for (std::thread& thread : pool) thread.join();
}

TEST(Road, EndsWithTheApplicationsFull32BitExitCode) {
    const struct {
        std::vector<std::wstring> arguments;
        uint32_t exitCode;
    } cases[] = {
        {{L"exit", L"0"}, 0},
        {{L"exit", L"3"}, 3},
        {{L"exit", L"7"}, 7},
        {{L"exit", L"0xFFFFFFFE"}, 0xFFFFFFFE},
        {{L"crash"}, 0xC0000005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        LauncherRun run = runLauncher("probe", c.arguments);
        EXPECT_EQ(run.result.exitCode, c.exitCode)
            << "stdout: " << run.result.standardOutput << "\nstderr: " << describeResult(run.result);
        EXPECT_EQ(tail(run.values("arg")), c.arguments);
        expectDirectoryRemoved(run, "e2e_probe");
    }
}

TEST(Road, HandsTheApplicationExactlyTheUsersArguments) {
    const std::vector<std::vector<std::wstring>> vectors = {
        {L"alpha", L"two words", L"C:\\dir\\", L"C:\\my dir\\", L"say \"hi\"", L"a\\\"b", L"x\\\\y z"},
        {L"a", L"", L"b"},
        {L"", L"", L""},
        {L"\"", L"\\", L"\\\\\"", L"\"\"", L"\\\" \\", L"trail\\\\", L"tab\tinside", L"\t", L" "},
        {L"caf\u00e9", L"\u4e2d\u6587 \u6587", L"\U0001F600", L"\u00e9\"\u00e9"},
    };
    for (const auto& vector : vectors) {
        LauncherRun run = runLauncher("probe", vector);
        EXPECT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
        EXPECT_EQ(tail(run.values("arg")), vector) << describe(vector);
        EXPECT_EQ(tail(run.values("arg")), directArguments(vector)) << describe(vector);
        // Element 0 is the module file name, as the launcher put it first.
        EXPECT_EQ(run.value("arg"), launcherPath("probe"));
        expectDirectoryRemoved(run, "e2e_probe");
    }
}

TEST(Road, HandsTheApplicationRandomArgumentVectorsAsTheCRuntimeSplitsThem) {
    const unsigned count = 200;
    static const std::wstring alphabet = L"aZ9 \t\"\\\\\\.-:/=\u00e9\u4e2d\U0001F600";
    std::mt19937 random(7);
    std::vector<std::vector<std::wstring>> vectors(count);
    for (auto& vector : vectors) {
        vector.resize(random() % 6);
        for (std::wstring& argument : vector) {
            size_t length = random() % 4 == 0 ? 0 : random() % 10;
            for (size_t i = 0; i < length; ++i) argument += alphabet[random() % alphabet.size()];
        }
    }
    std::vector<LauncherRun> runs(count);
    std::vector<std::vector<std::wstring>> direct(count);
    inParallel(count, 8, [&](unsigned i) {
        runs[i] = runLauncher("probe", vectors[i]);
        direct[i] = directArguments(vectors[i]);
    });
    for (unsigned i = 0; i < count; ++i) {
        std::vector<std::wstring> received = tail(runs[i].values("arg"));
        EXPECT_EQ(received, direct[i]) << describe(vectors[i]) << "\n" << describeResult(runs[i].result);
        EXPECT_EQ(received, vectors[i]) << describe(vectors[i]) << "\n" << describeResult(runs[i].result);
    }
}

// Lines as a user types them, after the program: the application receives
// what a program started directly with the same line, C runtime and
// wildcard setting receives from the same working directory. A split of the
// launcher's and a re-quoting could differ from the C runtime's own (a
// doubled quote inside quotes, for one).
TEST(Road, HandsTheApplicationTheCommandLineAsTyped) {
    std::wstring scratch = typedLineDirectory(L"road-typed");
    ProcessOptions options;
    options.currentDirectory = scratch;
    const std::wstring reference = windowsPathOfUnix(ARGV_REFERENCE);
    for (const wchar_t* line : typedCommandLines) {
        SCOPED_TRACE(narrowUtf8(line));
        LauncherRun run = runLine(quoteArgument(launcherPath("probe")) + L" " + line, options);
        ProcessResult direct = runProcess(quoteArgument(reference) + L" " + line, options);
        EXPECT_EQ(run.result.exitCode, 0u) << run.result.standardOutput << run.result.standardError;
        EXPECT_EQ(direct.exitCode, 0u);
        std::vector<std::wstring> expected = tail(valuesOf(parseReport(direct.standardOutput), "arg"));
        EXPECT_EQ(tail(run.values("arg")), expected) << describe(expected);
        EXPECT_EQ(run.value("arg"), launcherPath("probe"));
        expectDirectoryRemoved(run, "e2e_probe");
    }
}

// Starts the launcher with a show state in its start-up record, as a
// shortcut set to minimized or maximized does, and returns what the
// application found in its own.
std::wstring showStateSeen(const std::string& name, const std::vector<std::wstring>& arguments, bool given,
                           WORD showWindow) {
    std::wstring scratch = freshScratchDirectory(L"road-show");
    STARTUPINFOW startup;
    redirectToFiles(startup, scratch + L"\\out.txt", scratch + L"\\err.txt");
    if (given) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = showWindow;
    }
    std::vector<std::wstring> line = {launcherPath(name)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::wstring commandLine = commandLineOf(line);
    PROCESS_INFORMATION process = {};
    BOOL created =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    closeRedirection(startup);
    EXPECT_TRUE(created) << GetLastError();
    if (!created) return L"";
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string output = readWholeFile(scratch + L"\\out.txt");
    EXPECT_EQ(code, 0u) << output << readWholeFile(scratch + L"\\err.txt");
    std::vector<std::wstring> shown = valuesOf(parseReport(output), "show");
    return shown.empty() ? L"" : shown[0];
}

// The same for an application that ships as an EXE (exe_gui, the probe
// as a GUI EXE), which the launcher starts itself.
TEST(Road, PassesTheStartsShowStateToTheApplication) {
    const struct {
        bool given;
        WORD showWindow;
        std::wstring seen;
    } cases[] = {
        {true, SW_SHOWMINNOACTIVE, L"7"},
        {true, SW_SHOWMAXIMIZED, L"3"},
        {true, SW_HIDE, L"0"},
        {false, 0, L"none"},
    };
    for (const char* launcher : {"probe", "exe_gui"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(launcher + std::string(" ") + narrowUtf8(c.seen));
            EXPECT_EQ(showStateSeen(launcher, {L"startup"}, c.given, c.showWindow), c.seen);
        }
    }
}

TEST(Road, ExpandsWildcardArgumentsInTheApplicationsCRuntime) {
    std::wstring scratch = freshScratchDirectory(L"road-wildcards");
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.dat"}) writeWholeFile(scratch + L"\\" + name, "x");
    ProcessOptions options;
    options.currentDirectory = scratch;
    LauncherRun run = runLauncher("probe", {L"*.txt", L"plain"}, options);
    EXPECT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
    std::vector<std::wstring> arguments = tail(run.values("arg"));
    EXPECT_EQ(std::multiset<std::wstring>(arguments.begin(), arguments.end()),
              (std::multiset<std::wstring>{L"a.txt", L"b.txt", L"plain"}));
}

TEST(Road, RunsFromAPathWithBlanks) {
    std::wstring directory = L"C:\\tarqen-tests\\road with blanks";
    CreateDirectoryW(L"C:\\tarqen-tests", nullptr);
    CreateDirectoryW(directory.c_str(), nullptr);
    std::wstring copy = directory + L"\\probe launcher.exe";
    ASSERT_TRUE(CopyFileW(launcherPath("probe").c_str(), copy.c_str(), FALSE));
    LauncherRun run = runLine(commandLineOf({copy, L"env", L"two words"}));
    EXPECT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
    EXPECT_EQ(run.values("arg"), (std::vector<std::wstring>{copy, L"env", L"two words"}));
    EXPECT_EQ(run.value("env TARQEN_ORIGINAL_ARGV0"), copy);
    expectDirectoryRemoved(run, "e2e_probe");
}

TEST(Road, StopsBeforeAnyChildWhenTheRebuiltLineExceeds32767Units) {
    std::wstring products = L"C:\\tarqen-tests\\e2e_long_line";
    // Started by its bare name from its own directory with a line just
    // within the system's limit: the child's line begins with the full
    // module file name in quotes instead, and no longer fits.
    std::wstring line = L"e2e_long_line_launcher";
    while (line.size() + 3 < 32767) line += L" \\\"";
    ProcessOptions options;
    options.currentDirectory = windowsPathOfUnix(E2E_BINARY_DIR);
    ProcessResult result = runProcess(line, options);
    EXPECT_EQ(result.exitCode, abortExitCode);
    EXPECT_EQ(result.standardOutput, "");
    // The extracted directory stays behind, complete.
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((products + L"\\run_*").c_str(), &found);
    ASSERT_NE(listing, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> left;
    do left.push_back(products + L"\\" + found.cFileName);
    while (FindNextFileW(listing, &found));
    FindClose(listing);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(pathExists(left[0] + L"\\probe.dll"));
    EXPECT_TRUE(pathExists(left[0] + L"\\data\\sub\\two.txt"));
    std::wstring removal = L"cmd.exe /c rmdir /s /q \"" + left[0] + L"\"";
    runProcess(removal);
}

TEST(Road, GivesTheApplicationTheCoordinationVariables) {
    std::wstring launcherDirectory = windowsPathOfUnix(E2E_BINARY_DIR);
    ProcessOptions options;
    options.currentDirectory = launcherDirectory;
    // Started by a name without directory or extension.
    LauncherRun run = runLine(L"e2e_probe_launcher env", options);
    ASSERT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
    std::wstring directory = run.directory();
    std::wstring parent = run.value("env TARQEN_ONEFILE_PARENT");
    std::wstring timeUs = run.value("env TARQEN_ONEFILE_TIME_US");
    std::wstring random = run.value("env TARQEN_ONEFILE_RANDOM");
    EXPECT_EQ(directory, L"C:\\tarqen-tests\\e2e_probe\\run_" + parent + L"_" + timeUs + L"_" + random);
    EXPECT_TRUE(!parent.empty() && parent.find_first_not_of(L"0123456789") == std::wstring::npos &&
                parent[0] != L'0')
        << narrowUtf8(parent);
    EXPECT_EQ(timeUs.size(), 6u);
    EXPECT_EQ(timeUs.find_first_not_of(L"0123456789"), std::wstring::npos);
    EXPECT_EQ(random.size(), 11u);
    EXPECT_EQ(random.find_first_not_of(
                  L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::wstring::npos);
    EXPECT_NE(std::wstring(L"AEIMQUYcgkosw048").find(random.back()), std::wstring::npos);
    EXPECT_EQ(run.values("unset TARQEN_ONEFILE_START").size(), 1u);
    wchar_t shortDirectory[32768];
    ASSERT_GT(GetShortPathNameW(launcherDirectory.c_str(), shortDirectory, 32768), 0u);
    EXPECT_EQ(run.value("env TARQEN_ONEFILE_DIRECTORY"), shortDirectory);
    EXPECT_EQ(run.value("env TARQEN_ORIGINAL_ARGV0"), L"e2e_probe_launcher");
    EXPECT_EQ(run.value("arg"), launcherPath("probe"));
    // The application's C runtime sees the same values.
    for (const char* name : {"TARQEN_ONEFILE_PARENT", "TARQEN_ONEFILE_TIME_US", "TARQEN_ONEFILE_RANDOM",
                             "TARQEN_ONEFILE_DIRECTORY", "TARQEN_ORIGINAL_ARGV0"}) {
        EXPECT_EQ(run.value("crtenv " + std::string(name)), run.value("env " + std::string(name))) << name;
    }
    EXPECT_EQ(run.values("crtunset TARQEN_ONEFILE_START").size(), 1u);
    // Every file of the attached data was there, under its relative name.
    std::vector<std::wstring> files = run.values("file");
    EXPECT_EQ(std::set<std::wstring>(files.begin(), files.end()),
              (std::set<std::wstring>{L"probe.dll", L"probe_dep.dll", L"data\\one.txt", L"data\\sub\\two.txt"}));
    expectDirectoryRemoved(run, "e2e_probe");
}

TEST(Road, LoadsTheDependencyBesideTheApplicationNotOneInTheCurrentDirectory) {
    ProcessOptions options;
    options.currentDirectory = windowsPathOfUnix(PROBE_PLANTED_DIR);
    LauncherRun run = runLauncher("probe", {}, options);
    EXPECT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
    EXPECT_EQ(run.value("dependency"), L"beside the application");
    expectDirectoryRemoved(run, "e2e_probe");
}

TEST(Road, ReportsAnApplicationDllWithoutOrdinalOne) {
    ProcessResult result = runProcess(commandLineOf({launcherPath("no_entry")}));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "Error, DLL entry point not found.\r\n");
    EXPECT_EQ(result.standardError, "");
}

TEST(Road, HostRunWithAnEmptyTableReportsTheHeaderAndStartsNoChild) {
    ProcessResult result = runProcess(commandLineOf({launcherPath("empty_table")}));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.standardError, "");
}

TEST(Road, ASecondStartFromInsideTheApplicationIsAHostRunThatExtractsNothing) {
    // The probe starts the executable again, in its directory as it is.
    LauncherRun run = runLauncher("probe", {L"nested"});
    EXPECT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
    std::vector<std::wstring> dlls = run.values("dll");
    ASSERT_EQ(dlls.size(), 2u);
    EXPECT_EQ(dlls[0], dlls[1]);
    std::vector<std::wstring> files = run.values("file");
    EXPECT_EQ(std::set<std::wstring>(files.begin(), files.end()),
              (std::set<std::wstring>{L"probe.dll", L"probe_dep.dll", L"data\\one.txt", L"data\\sub\\two.txt"}));
    expectDirectoryRemoved(run, "e2e_probe");
}

// A host run loads nothing from a directory that no longer holds exactly
// what the image carries, and restores nothing either: the header message,
// exit code 2, and the launcher ends with that code.
TEST(Road, AHostRunWhoseDirectoryIsChangedOrMissingIsRefused) {
    const char headerMessage[] = "Error, couldn't find attached data header.\r\n";
    const struct {
        const wchar_t* command;
        std::set<std::wstring> filesAfter;
    } cases[] = {
        // The probe removes data\one.txt before the second start.
        {L"nested-changed", {L"probe.dll", L"probe_dep.dll", L"data\\sub\\two.txt"}},
        // The second start draws another random part: no such directory.
        {L"nested-elsewhere", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.command));
        LauncherRun run = runLauncher("probe", {c.command});
        EXPECT_EQ(run.result.exitCode, 2u) << describeResult(run.result);
        EXPECT_EQ(run.values("dll").size(), 1u) << "the second start loaded the application";
        EXPECT_NE(run.result.standardOutput.find(std::string("\n") + headerMessage), std::string::npos)
            << run.result.standardOutput;
        EXPECT_EQ(run.result.standardError, "");
        std::vector<std::wstring> files = run.values("file");
        EXPECT_EQ(std::set<std::wstring>(files.begin(), files.end()), c.filesAfter);
        expectDirectoryRemoved(run, "e2e_probe");
    }
}

// The test itself holds a file of the directory open, without delete
// sharing, from while the application runs until a moment after it has
// ended: the first removal tries fail and a later one takes the directory.
// A holding process instead would tie the case to how fast Wine starts and
// ends processes on a loaded machine.
TEST(Road, RemovesTheDirectoryOnceAFileLeftOpenIsReleased) {
    StartedProcess launcher = startProcess(commandLineOf({launcherPath("probe"), L"sleep", L"300"}));
    std::wstring directory;
    for (int i = 0; i < 6000 && directory.empty(); ++i) {
        std::vector<std::wstring> dll = valuesOf(parseReport(outputSoFar(launcher)), "dll");
        if (dll.empty()) Sleep(10);
        else directory = directoryOf(dll[0]);
    }
    ASSERT_FALSE(directory.empty());
    std::wstring file = directory + L"\\data\\sub\\two.txt";
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 6000 && valuesOf(parseReport(outputSoFar(launcher)), "woke").empty(); ++i) Sleep(10);
    Sleep(300);
    EXPECT_TRUE(pathExists(file)) << "removed while held";
    CloseHandle(held);
    ProcessResult result = finishProcess(launcher, 60000);
    EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
    EXPECT_FALSE(pathExists(directory)) << narrowUtf8(directory);
}

// The end of a run removes its directory, which holds a tree that the
// application left there, while a level of that tree is replaced by a link
// to an outside folder of the same names, between two of the removal's
// deletions (see level_swap.h): the outside folder stays whole, everything
// else of the directory goes but the link (which the retries remove on
// Windows and must leave alone under Wine), and the run still ends with the
// application's exit code.
TEST(Road, TheEndOfARunNeverEntersALevelReplacedByALink) {
    for (const LevelSwapCase& c : levelSwapCases) {
        SCOPED_TRACE(c.what);
        StartedProcess launcher = startLauncher("probe", {L"sleep", L"60000"});
        std::vector<std::wstring> pid = valuesOf(waitForReport(launcher, "pid", 60000), "pid");
        ASSERT_FALSE(pid.empty()) << describeResult(finishProcess(launcher, 1000));
        HANDLE application = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, wcstoul(pid[0].c_str(), nullptr, 10));
        ASSERT_NE(application, nullptr);
        std::wstring directory = reportedRunDirectory(outputSoFar(launcher));
        LevelSwap swap;
        std::string built = buildLevelSwap(swap, c.level, directory, freshScratchDirectory(L"end-of-run-swap"));
        TerminateProcess(application, 7);
        CloseHandle(application);
        ASSERT_EQ(built, "") << describeResult(finishProcess(launcher, 60000));
        std::string swapped = swapLevelDuringRemoval(swap, directory, launcher.process, launcher.id);
        ProcessResult result = finishProcess(launcher, 60000);
        EXPECT_EQ(swapped, "");
        EXPECT_EQ(result.exitCode, 7u) << describeResult(result);
        EXPECT_EQ(checkAfterRemoval(swap, directory), "");
        removeLevelSwapLeftovers(swap, directory);
    }
}

TEST(Road, ConcurrentStartsUseDirectoriesOfTheirOwnAndLeaveNone) {
    const unsigned count = 20;
    std::vector<LauncherRun> runs(count);
    ProcessTreeReservation together(count);
    inParallel(count, count, [&](unsigned i) { runs[i] = runLauncher("probe", {L"sleep", L"300"}); });
    std::set<std::wstring> directories;
    for (const LauncherRun& run : runs) {
        EXPECT_EQ(run.result.exitCode, 0u) << describeResult(run.result);
        directories.insert(run.directory());
        expectDirectoryRemoved(run, "e2e_probe");
    }
    EXPECT_EQ(directories.size(), count);
}

TEST(Road, RunsTheSampleApplicationFromOneFile) {
    ProcessResult result = runProcess(commandLineOf({launcherPath("velmora"), L"two words", L"", L"--exit", L"5"}));
    EXPECT_EQ(result.exitCode, 5u) << describeResult(result);
    const std::string& output = result.standardOutput;
    EXPECT_NE(output.find("Velmora 1.2.27 (velmora_core 1.2.27)\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("    [1] \"two words\"\r\n    [2] \"\"\r\n    [3] \"--exit\"\r\n"), std::string::npos);
    EXPECT_NE(output.find("data\\greeting.txt"), std::string::npos);
    EXPECT_NE(output.find("velmora_core.dll"), std::string::npos);
    size_t dll = output.find("  this DLL: ");
    ASSERT_NE(dll, std::string::npos);
    std::string path = output.substr(dll + 12, output.find("\r\n", dll) - dll - 12);
    const std::string products = "C:\\tarqen-tests\\e2e_velmora\\";
    EXPECT_EQ(path.substr(0, products.size()), products);
    EXPECT_FALSE(pathExists(widenUtf8(path.substr(0, path.rfind('\\')))));
}

// A signature appended to the image changes nothing the launcher reads: the
// attached data and the settings are found as before, and the road is the same.
TEST(Road, ASignedExecutableRunsItsApplication) {
    const std::vector<std::wstring> arguments = {L"exit", L"7", L"two words", L""};
    LauncherRun run = runLauncher("signed", arguments);
    EXPECT_EQ(run.result.exitCode, 7u)
        << "stdout: " << run.result.standardOutput << "\nstderr: " << run.result.standardError;
    EXPECT_EQ(tail(run.values("arg")), arguments);
    EXPECT_EQ(run.value("arg"), launcherPath("signed"));
    expectDirectoryRemoved(run, "e2e_signed");
}

int reportArguments() {
    for (int i = 0; i < __argc; ++i) reportLine("arg", __wargv[i]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--report-arguments") == 0) return reportArguments();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
