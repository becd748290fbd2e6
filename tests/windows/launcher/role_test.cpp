// The role decision and the first steps of the run sequence, in real
// processes: a child of this program names a process in
// TARQEN_ONEFILE_PARENT and reports the role it takes and the directory it
// computes.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "process_run.h"
#include "role.h"
#include "run_sequence.h"
#include "run_state.h"

namespace {

const unsigned abortExitCode = 3;
const std::wstring parent = L"TARQEN_ONEFILE_PARENT";
const std::wstring timeUs = L"TARQEN_ONEFILE_TIME_US";
const std::wstring randomPart = L"TARQEN_ONEFILE_RANDOM";
const std::wstring start = L"TARQEN_ONEFILE_START";

std::string variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 ? std::string("<unset>") : narrowUtf8(value);
}

// Child side: the role that this start takes.
int reportRole() {
    decideRole();
    printf("%s\n", isHostRun() ? "host" : "launcher");
    return 0;
}

// Child side: steps 2 to 6 of a run, then what they left behind.
int runFirstSteps() {
    decideRole();
    if (!isHostRun()) resetCoordinationVariables();
    computeTargetDirectory();
    printf("%s pid=%lu dir=%s parent=%s time_us=%s random=%s start=%s\n", isHostRun() ? "host" : "launcher",
           GetCurrentProcessId(), narrowUtf8(targetDirectory).c_str(), variable(L"TARQEN_ONEFILE_PARENT").c_str(),
           variable(L"TARQEN_ONEFILE_TIME_US").c_str(), variable(L"TARQEN_ONEFILE_RANDOM").c_str(),
           variable(L"TARQEN_ONEFILE_START").c_str());
    fflush(stdout);
    return 0;
}

// Child side: a launcher run's first steps, then a start of this program
// with the environment they leave, while this one still lives.
int runFirstStepsThenChild() {
    runFirstSteps();
    ProcessResult child = runProcess(commandLineOf({ownProgramPath(), L"--first-steps"}));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), child.standardOutput.data(), DWORD(child.standardOutput.size()),
              &written, nullptr);
    return static_cast<int>(child.exitCode);
}

// A process of program that waits until it is ended.
PROCESS_INFORMATION startWaiting(const std::wstring& program) {
    std::wstring line = commandLineOf({program, L"--wait"});
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << narrowUtf8(program);
    return process;
}

void endWaiting(PROCESS_INFORMATION& process) {
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::string roleOf(const std::wstring& program, const std::wstring& parentValue) {
    ProcessOptions options;
    options.environment[parent] = parentValue;
    ProcessResult result = runProcess(commandLineOf({program, L"--role"}), options);
    return result.exitCode == 0 ? result.standardOutput : "exit " + std::to_string(result.exitCode);
}

std::string roleWithEmptyParent() {
    ProcessResult result = runProcess(commandLineOf({ownProgramPath(), L"--role-empty-parent"}));
    return result.standardOutput;
}

std::string ownId() {
    return std::to_string(GetCurrentProcessId());
}

TEST(RoleDecision, OnlyALivingProcessOfThisExecutableMakesAHostRun) {
    // Another executable: a copy of this one at another path.
    std::wstring copy = freshScratchDirectory(L"role-copy") + L"\\copy.exe";
    ASSERT_TRUE(CopyFileW(ownProgramPath().c_str(), copy.c_str(), FALSE));
    PROCESS_INFORMATION other = startWaiting(copy);
    // A process that has ended, its id released.
    PROCESS_INFORMATION ended = startWaiting(ownProgramPath());
    std::string endedId = std::to_string(ended.dwProcessId);
    endWaiting(ended);

    struct {
        const char* description;
        std::wstring value;
        const char* role;
    } cases[] = {
        {"this test process", widenUtf8(ownId()), "host\r\n"},
        {"leading blank", L" " + widenUtf8(ownId()), "host\r\n"},
        {"plus sign", L"+" + widenUtf8(ownId()), "host\r\n"},
        {"unset", L"", "launcher\r\n"},
        {"letters", L"abc", "launcher\r\n"},
        {"digits followed by letters", widenUtf8(ownId()) + L"x", "launcher\r\n"},
        {"beyond the signed 32-bit range", L"2147483648", "launcher\r\n"},
        {"far beyond", L"99999999999999999999", "launcher\r\n"},
        {"an ended process", widenUtf8(endedId), "launcher\r\n"},
        {"a copy at another path", std::to_wstring(other.dwProcessId), "launcher\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(roleOf(ownProgramPath(), c.value), c.role);
    }
    EXPECT_EQ(roleWithEmptyParent(), "launcher\r\n");
    // From the copy's side, this test process is the other executable.
    EXPECT_EQ(roleOf(copy, widenUtf8(ownId())), "launcher\r\n");
    endWaiting(other);
}

TEST(RoleDecision, OtherSpellingsOfTheSameFileMakeAHostRun) {
    std::wstring directory = freshScratchDirectory(L"role spelling") + L"\\A Long Directory Name";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    std::wstring program = directory + L"\\Role Test.exe";
    ASSERT_TRUE(CopyFileW(ownProgramPath().c_str(), program.c_str(), FALSE));
    wchar_t shortForm[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(program.c_str(), shortForm, MAX_PATH), 0u);
    ASSERT_NE(std::wstring(shortForm), program);
    std::wstring upper = program;
    for (wchar_t& unit : upper) unit = towupper(unit);

    PROCESS_INFORMATION launcher = startWaiting(program);
    std::wstring launcherId = std::to_wstring(launcher.dwProcessId);
    EXPECT_EQ(roleOf(program, launcherId), "host\r\n");
    EXPECT_EQ(roleOf(shortForm, launcherId), "host\r\n") << narrowUtf8(shortForm);
    EXPECT_EQ(roleOf(upper, launcherId), "host\r\n");
    endWaiting(launcher);
    // Started through the short form itself, the launcher is still the same file.
    PROCESS_INFORMATION shortLauncher = startWaiting(shortForm);
    EXPECT_EQ(roleOf(program, std::to_wstring(shortLauncher.dwProcessId)), "host\r\n");
    endWaiting(shortLauncher);
}

const std::string targetPrefix = "C:\\Program Files\\Velmora\\Quisset\\run_";

ProcessResult firstSteps(const std::map<std::wstring, std::wstring>& variables) {
    ProcessOptions options;
    for (const std::wstring& name : {parent, timeUs, randomPart, start}) options.environment[name] = L"";
    for (const auto& [name, value] : variables) options.environment[name] = value;
    return runProcess(commandLineOf({ownProgramPath(), L"--first-steps"}), options);
}

TEST(RunSequence, HostRunUsesTheInheritedValuesAndAbortsOnMalformedOnes) {
    std::wstring id = widenUtf8(ownId());
    ProcessResult good = firstSteps({{parent, id}, {timeUs, L"071593"}, {randomPart, L"IQHFT9HQGrI"}});
    EXPECT_EQ(good.exitCode, 0u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(good.standardOutput, m, std::regex("host pid=\\d+ dir=(.*) parent=(.*) "
                                                                    "time_us=071593 random=IQHFT9HQGrI start=<unset>\r\n")))
        << good.standardOutput;
    EXPECT_EQ(m[1].str(), targetPrefix + ownId() + "_071593_IQHFT9HQGrI");
    EXPECT_EQ(m[2].str(), ownId());

    struct {
        const char* description;
        std::map<std::wstring, std::wstring> variables;
    } malformed[] = {
        {"TIME_US of five digits", {{timeUs, L"12345"}, {randomPart, L"IQHFT9HQGrI"}}},
        {"TIME_US leading elsewhere", {{timeUs, L"..\\..\\x"}, {randomPart, L"IQHFT9HQGrI"}}},
        {"RANDOM of twelve characters", {{timeUs, L"071593"}, {randomPart, L"IQHFT9HQGrIA"}}},
        {"RANDOM leading elsewhere", {{timeUs, L"071593"}, {randomPart, L"\\..\\..\\..\\x"}}},
        {"PARENT with a sign", {{parent, L"+" + id}, {timeUs, L"071593"}, {randomPart, L"IQHFT9HQGrI"}}},
    };
    for (auto& c : malformed) {
        SCOPED_TRACE(c.description);
        c.variables.emplace(parent, id);
        ProcessResult result = firstSteps(c.variables);
        EXPECT_EQ(result.exitCode, abortExitCode);
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST(RunSequence, LauncherRunIgnoresPresetValuesAndDrawsFreshOnes) {
    ProcessResult result = firstSteps(
        {{timeUs, L"..\\..\\x"}, {randomPart, L"\\..\\..\\..\\x"}, {start, L"zz"}, {parent, L"abc"}});
    EXPECT_EQ(result.exitCode, 0u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(result.standardOutput, m,
                                 std::regex("launcher pid=(\\d+) dir=(.*) parent=(\\d+) time_us=(\\d{6}) "
                                            "random=([A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]) start=<unset>\r\n")))
        << result.standardOutput;
    EXPECT_EQ(m[3].str(), m[1].str());
    EXPECT_EQ(m[2].str(), targetPrefix + m[1].str() + "_" + m[4].str() + "_" + m[5].str());
}

// A launcher run publishes its values, and a start with that environment
// while the launcher lives arrives at the same directory as a host run.
TEST(RunSequence, HostRunStartedFromTheLauncherArrivesAtItsDirectory) {
    ProcessOptions options;
    for (const std::wstring& name : {parent, timeUs, randomPart, start}) options.environment[name] = L"";
    ProcessResult result = runProcess(commandLineOf({ownProgramPath(), L"--first-steps-then-child"}), options);
    EXPECT_EQ(result.exitCode, 0u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        result.standardOutput, m,
        std::regex("launcher pid=(\\d+) dir=(.*) parent=(\\d+) time_us=(\\d{6}) random=(.{11}) start=<unset>\r\n"
                   "host pid=\\d+ dir=(.*) parent=(\\d+) time_us=(\\d{6}) random=(.{11}) start=<unset>\r\n")))
        << result.standardOutput;
    EXPECT_EQ(m[3].str(), m[1].str());
    EXPECT_EQ(m[2].str(), targetPrefix + m[1].str() + "_" + m[4].str() + "_" + m[5].str());
    EXPECT_EQ(m[6].str(), m[2].str());
    EXPECT_EQ(m[7].str(), m[3].str());
    EXPECT_EQ(m[8].str(), m[4].str());
    EXPECT_EQ(m[9].str(), m[5].str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--role") == 0) return reportRole();
    if (argc == 2 && strcmp(argv[1], "--role-empty-parent") == 0) {
        SetEnvironmentVariableW(L"TARQEN_ONEFILE_PARENT", L"");
        return reportRole();
    }
    if (argc == 2 && strcmp(argv[1], "--wait") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--first-steps") == 0) return runFirstSteps();
    if (argc == 2 && strcmp(argv[1], "--first-steps-then-child") == 0) return runFirstStepsThenChild();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
