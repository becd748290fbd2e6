// Target directories that begin with a value of the user's machine, with
// real launchers of the probe: e2e_temp (target spec
// {TEMP}\{PRODUCT}\run_{PID}_{TIME_US}_{RANDOM}) under temporary folders
// that can and cannot be a target, and e2e_program
// ({PROGRAM_BASE}_runs\run_{PID}_{TIME_US}_{RANDOM}) started by the names a
// shell is given. A value that cannot be a target ends the start with the
// expansion's message; no start ever extracts anywhere else, neither below
// the current directory nor at the root of its drive.
#include <windows.h>

#include <regex>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

const uint32_t abortExitCode = 3;

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? value : L"";
}

// The run directory of a probe's report, checked to lie in parent with a
// name of the target spec's last level, and gone after the run together
// with the level that the start made for it in parent.
void expectRunBelowAndGone(const ProcessResult& result, const std::wstring& parent) {
    std::wstring run = reportedRunDirectory(result.standardOutput);
    EXPECT_EQ(directoryOf(run), parent) << describeResult(result);
    std::wstring name = run.substr(run.find_last_of(L'\\') + 1);
    EXPECT_TRUE(std::regex_match(narrowUtf8(name), std::regex("run_\\d+_\\d{6}_[A-Za-z0-9_-]{11}"))) << narrowUtf8(run);
    EXPECT_FALSE(pathExists(run)) << narrowUtf8(run);
    EXPECT_FALSE(pathExists(parent)) << narrowUtf8(parent);
}

struct TemporaryFolderCase {
    const char* description;
    std::wstring value;  // TMP and TEMP; empty: both unset
    // Where the run's directory lies, below the folder of its product;
    // empty: the expansion fails.
    std::wstring runsIn;
};

TEST(TargetValues, ATemporaryFolderThatCannotBeATargetEndsTheStart) {
    std::wstring folder = freshScratchDirectory(L"values-temporary");
    std::wstring current = freshScratchDirectory(L"values-current");
    const TemporaryFolderCase cases[] = {
        {"a folder of the user's", folder, folder},
        {"the same in the \\\\?\\ form", L"\\\\?\\" + folder, L"\\\\?\\" + folder},
        {"TMP and TEMP unset: the system takes the profile", L"", variable(L"USERPROFILE")},
        {"relative", L"relative_tmp", L""},
        {"relative to the current drive", L"\\tarqen_rooted_tmp", L""},
        {"relative to a drive's current directory", L"C:tarqen_drive_tmp", L""},
        // More than the system's query gives: its value becomes empty.
        {"303 units", L"C:\\" + std::wstring(300, L't'), L""},
        {"4,094 units", L"C:\\" + std::wstring(4091, L't'), L""},
        {"5,000 units", L"C:\\" + std::wstring(4997, L't'), L""},
    };
    const std::string expansionFailure =
        "Error, couldn't runtime expand spec '{TEMP}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}'.\r\n";
    for (const TemporaryFolderCase& c : cases) {
        SCOPED_TRACE(c.description);
        ProcessOptions options;
        options.currentDirectory = current;
        options.environment[L"TMP"] = c.value;
        options.environment[L"TEMP"] = c.value;
        ProcessResult result = runProcess(commandLineOf({launcherPath("temp"), L"env"}), options);
        if (c.runsIn.empty()) {
            EXPECT_EQ(result.exitCode, abortExitCode) << describeResult(result);
            EXPECT_EQ(result.standardOutput, "");
            // abort adds the C runtime's own notice behind the report.
            EXPECT_EQ(result.standardError.substr(0, expansionFailure.size()), expansionFailure);
        } else {
            EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
            expectRunBelowAndGone(result, c.runsIn + L"\\e2e_temp");
        }
        EXPECT_EQ(namesIn(current), std::vector<std::wstring>{});
        for (const wchar_t* elsewhere : {L"C:\\e2e_temp", L"C:\\tarqen_rooted_tmp", L"C:\\tarqen_drive_tmp"})
            EXPECT_FALSE(pathExists(elsewhere)) << narrowUtf8(elsewhere);
    }
}

// A share is a folder like any other: the start goes there, and fails only
// at the creation, which no server takes.
TEST(TargetValues, ATemporaryFolderOnAShareIsTheTarget) {
    std::wstring current = freshScratchDirectory(L"values-share");
    ProcessOptions options;
    options.currentDirectory = current;
    options.environment[L"TMP"] = L"\\\\tarqen-no-server\\share";
    options.environment[L"TEMP"] = options.environment[L"TMP"];
    ProcessResult result = runProcess(commandLineOf({launcherPath("temp"), L"env"}), options);
    EXPECT_EQ(result.exitCode, 2u) << describeResult(result);
    EXPECT_TRUE(std::regex_match(result.standardError,
                                 std::regex("Error, failed to open '\\\\\\\\tarqen-no-server\\\\share\\\\e2e_temp\\\\"
                                            "run_\\d+_\\d{6}_[A-Za-z0-9_-]{11}\\\\probe\\.dll' for writing\\.\r\n")))
        << describeResult(result);
    EXPECT_EQ(namesIn(current), std::vector<std::wstring>{});
}

struct ShellStart {
    const char* description;
    bool fromOwnFolder;  // else from another folder, with the own folder on PATH
    std::wstring typed;  // what the user types before the arguments
};

// The launcher copied as ProbeP.exe into a folder of its own and started
// through the command interpreter, which finds it in the current directory
// or along PATH and hands it the name as typed as element 0. Its runs go
// below that folder, whatever the name.
TEST(TargetValues, ProgramPathsAreTheExecutablesOwnWhateverNameAShellStartsItBy) {
    std::wstring folder = freshScratchDirectory(L"values-program");
    std::wstring other = freshScratchDirectory(L"values-program-other");
    std::wstring program = folder + L"\\ProbeP.exe";
    ASSERT_TRUE(CopyFileW(launcherPath("program").c_str(), program.c_str(), FALSE));
    const ShellStart starts[] = {
        {"bare name in its own folder", true, L"ProbeP"},
        {"bare name with its extension in its own folder", true, L"ProbeP.exe"},
        {"bare name found along PATH from another folder", false, L"ProbeP"},
        {"full path from another folder", false, quoteArgument(program)},
    };
    for (const ShellStart& start : starts) {
        SCOPED_TRACE(start.description);
        ProcessOptions options;
        options.currentDirectory = start.fromOwnFolder ? folder : other;
        if (!start.fromOwnFolder) options.environment[L"PATH"] = folder + L";" + variable(L"PATH");
        ProcessResult result = runProcess(L"cmd.exe /c " + start.typed + L" env", options);
        EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
        // The shell did hand over the name as typed.
        std::wstring typed = start.typed[0] == L'"' ? program : start.typed;
        EXPECT_EQ(valuesOf(parseReport(result.standardOutput), "env TARQEN_ORIGINAL_ARGV0"),
                  std::vector<std::wstring>{typed});
        expectRunBelowAndGone(result, folder + L"\\ProbeP_runs");
        EXPECT_EQ(namesIn(folder), std::vector<std::wstring>{L"ProbeP.exe"});
        EXPECT_EQ(namesIn(other), std::vector<std::wstring>{});
    }
}

}  // namespace
