// The road of an application that ships as an EXE, with real launchers
// around the EXE probe (a console EXE and a GUI EXE, each with a DLL of its
// own beside it): the launcher run extracts, starts the extracted EXE itself
// as its child, waits, removes the directory and ends with the EXE's code.
// What the EXE receives is compared with a direct start of the same EXE.
// Its show state is road_test's, Ctrl+C console_event_test's, with the DLL
// road's cases.
#include <stdlib.h>
#include <windows.h>

#include <set>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"
#include "typed_command_lines.h"

namespace {

struct Road {
    const char* kind;
    std::string launcher;  // e2e_<launcher>_launcher.exe, product e2e_<launcher>
    std::string folder;    // the folder that was packed, with the EXE as it is
};

const Road roads[] = {
    {"console", "exe_console", PROBE_EXE_CONSOLE_DIR},
    {"gui", "exe_gui", PROBE_EXE_GUI_DIR},
};

std::wstring directExe(const Road& road) {
    return windowsPathOfUnix(road.folder + "/exe_probe.exe");
}

std::wstring productFolder(const Road& road) {
    return L"C:\\tarqen-tests\\e2e_" + widenUtf8(road.launcher);
}

std::string describe(const ProcessResult& result) {
    return "exit code " + std::to_string(result.exitCode) + "\nstdout: " + result.standardOutput +
           "\nstderr: " + result.standardError;
}

std::wstring first(const std::vector<ReportLine>& report, const std::string& key) {
    std::vector<std::wstring> values = valuesOf(report, key);
    return values.empty() ? L"" : values[0];
}

std::vector<std::wstring> tail(std::vector<std::wstring> values) {
    if (!values.empty()) values.erase(values.begin());
    return values;
}

// The EXE ran as extracted: element 0 and its own path are the EXE in a
// fresh directory of the product's folder, its DLL was loaded from beside
// it there, and that directory is gone now.
void expectRunFromExtraction(const Road& road, const std::vector<ReportLine>& report) {
    std::wstring exe = first(report, "dll");
    std::wstring directory = directoryOf(exe);
    EXPECT_EQ(directoryOf(directory), productFolder(road)) << narrowUtf8(exe);
    EXPECT_EQ(directory.substr(directory.rfind(L'\\') + 1, 4), L"run_");
    EXPECT_EQ(first(report, "arg"), exe);
    EXPECT_EQ(first(report, "dependency"), L"beside the application");
    EXPECT_EQ(first(report, "dependency path"), directory + L"\\probe_dep.dll");
    EXPECT_FALSE(pathExists(directory)) << narrowUtf8(directory);
}

// Lines as a user types them after the program: empty arguments, quotes of
// every kind, backslashes, wildcards. The EXE's own C runtime splits them
// (and expands the wildcards) exactly as in a direct start of it.
TEST(ExeRoad, HandsTheExeTheCommandLineAsADirectStartDoes) {
    std::wstring scratch = typedLineDirectory(L"exe-road-typed");
    ProcessOptions options;
    options.currentDirectory = scratch;
    for (const Road& road : roads) {
        for (const wchar_t* line : typedCommandLines) {
            SCOPED_TRACE(std::string(road.kind) + ": " + narrowUtf8(line));
            ProcessResult run = runProcess(quoteArgument(launcherPath(road.launcher)) + L" " + line, options);
            ProcessResult direct = runProcess(quoteArgument(directExe(road)) + L" " + line, options);
            ASSERT_EQ(run.exitCode, 0u) << describe(run);
            ASSERT_EQ(direct.exitCode, 0u) << describe(direct);
            std::vector<ReportLine> report = parseReport(run.standardOutput);
            EXPECT_EQ(tail(valuesOf(report, "arg")), tail(valuesOf(parseReport(direct.standardOutput), "arg")));
            expectRunFromExtraction(road, report);
        }
    }
}

TEST(ExeRoad, EndsWithTheExesFull32BitExitCode) {
    const struct {
        std::vector<std::wstring> arguments;
        uint32_t exitCode;
    } cases[] = {
        {{L"exit", L"0"}, 0},
        {{L"exit", L"7"}, 7},
        {{L"exit", L"0xFFFFFFFE"}, 0xFFFFFFFE},
        {{L"crash"}, 0xC0000005},
    };
    for (const Road& road : roads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.kind) + ": " + narrowUtf8(c.arguments[0]));
            std::vector<std::wstring> line = {launcherPath(road.launcher)};
            line.insert(line.end(), c.arguments.begin(), c.arguments.end());
            ProcessResult result = runProcess(commandLineOf(line));
            EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
            std::vector<ReportLine> report = parseReport(result.standardOutput);
            EXPECT_EQ(tail(valuesOf(report, "arg")), c.arguments);
            expectRunFromExtraction(road, report);
        }
    }
}

// The coordination variables, in the process environment and in the EXE's
// own C runtime, started by a name without directory or extension from the
// launcher's own directory; and every file of the folder beside the EXE.
TEST(ExeRoad, GivesTheExeTheCoordinationVariables) {
    std::wstring launcherDirectory = windowsPathOfUnix(E2E_BINARY_DIR);
    wchar_t shortDirectory[32768];
    ASSERT_GT(GetShortPathNameW(launcherDirectory.c_str(), shortDirectory, 32768), 0u);
    ProcessOptions options;
    options.currentDirectory = launcherDirectory;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.kind);
        std::wstring name = L"e2e_" + widenUtf8(road.launcher) + L"_launcher";
        ProcessResult result = runProcess(name + L" env", options);
        ASSERT_EQ(result.exitCode, 0u) << describe(result);
        std::vector<ReportLine> report = parseReport(result.standardOutput);
        std::wstring directory = directoryOf(first(report, "dll"));
        std::wstring parent = first(report, "env TARQEN_ONEFILE_PARENT");
        EXPECT_EQ(directory, productFolder(road) + L"\\run_" + parent + L"_" + first(report, "env TARQEN_ONEFILE_TIME_US") +
                                 L"_" + first(report, "env TARQEN_ONEFILE_RANDOM"));
        EXPECT_EQ(first(report, "env TARQEN_ONEFILE_DIRECTORY"), shortDirectory);
        EXPECT_EQ(first(report, "env TARQEN_ORIGINAL_ARGV0"), name);
        EXPECT_EQ(valuesOf(report, "unset TARQEN_ONEFILE_START").size(), 1u);
        for (const char* variable : {"TARQEN_ONEFILE_PARENT", "TARQEN_ONEFILE_TIME_US", "TARQEN_ONEFILE_RANDOM",
                                     "TARQEN_ONEFILE_DIRECTORY", "TARQEN_ORIGINAL_ARGV0"}) {
            EXPECT_EQ(first(report, "crtenv " + std::string(variable)), first(report, "env " + std::string(variable)))
                << variable;
        }
        std::vector<std::wstring> files = valuesOf(report, "file");
        EXPECT_EQ(std::set<std::wstring>(files.begin(), files.end()),
                  (std::set<std::wstring>{L"exe_probe.exe", L"probe_dep.dll", L"data\\one.txt"}));
        EXPECT_FALSE(pathExists(directory)) << narrowUtf8(directory);
    }
}

// The launcher ended from outside (Task Manager, a parent ending its tree)
// takes the EXE along: its job ends it. Nobody is left to remove the
// directory; the test does.
TEST(ExeRoad, ALauncherEndedFromOutsideTakesTheExeAlong) {
    for (const Road& road : roads) {
        SCOPED_TRACE(road.kind);
        StartedProcess launcher = startProcess(commandLineOf({launcherPath(road.launcher), L"sleep", L"30000"}));
        ASSERT_NE(launcher.process, nullptr);
        HANDLE application = waitForApplication(launcher, 60000);
        ASSERT_NE(application, nullptr) << outputSoFar(launcher);
        ASSERT_TRUE(TerminateProcess(launcher.process, 0xDEAD));
        EXPECT_EQ(WaitForSingleObject(application, 5000), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the EXE still runs 5 s after its launcher ended";
        CloseHandle(application);
        ProcessResult result = finishProcess(launcher, 10000);
        EXPECT_EQ(result.exitCode, 0xDEADu);
        std::wstring directory = directoryOf(first(parseReport(result.standardOutput), "dll"));
        ASSERT_EQ(directoryOf(directory), productFolder(road));
        runProcess(L"cmd.exe /c rmdir /s /q \"" + directory + L"\"");
    }
}

// Velmora Tool, the sample EXE, packed without --product and --version: its
// version block names the product folder, its core library comes from
// beside it, and the directory goes.
TEST(ExeRoad, RunsTheSampleToolFromOneFile) {
    std::wstring launcher = windowsPathOfUnix(std::string(E2E_BINARY_DIR) + "/e2e_velmora_tool_launcher.exe");
    ProcessResult result = runProcess(commandLineOf({launcher, L"two words", L"", L"--exit", L"4"}));
    EXPECT_EQ(result.exitCode, 4u) << describe(result);
    const std::string& output = result.standardOutput;
    EXPECT_NE(output.find("Velmora Tool 1.2.27 (velmora_core 1.2.27)\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("    [1] \"two words\"\r\n    [2] \"\"\r\n    [3] \"--exit\"\r\n"), std::string::npos);
    size_t exe = output.find("  this EXE: ");
    ASSERT_NE(exe, std::string::npos);
    std::string path = output.substr(exe + 12, output.find("\r\n", exe) - exe - 12);
    std::string directory = path.substr(0, path.rfind('\\'));
    const std::string products = "C:\\tarqen-tests\\VelmoraTool\\run_";
    EXPECT_EQ(path.substr(0, products.size()), products);
    EXPECT_NE(output.find("  core library: " + directory + "\\velmora_core.dll\r\n"), std::string::npos) << output;
    EXPECT_FALSE(pathExists(widenUtf8(directory)));
}

}  // namespace
