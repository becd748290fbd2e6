// Launchers built with the options beside the defaults. Console launchers
// (packed with --console, or linked by tarqen_add_launcher with CONSOLE)
// started as a shell starts a console program: one stream for standard
// output and standard error, as "2>&1" gives it, and the exit code; their
// consoles under a real terminal are console_terminal_test's. A launcher
// that asks for no administrator rights extracts where the user can write.
#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "child_start.h"
#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

struct OneStreamRun {
    DWORD exitCode = 0;
    std::string stream;  // CR LF as the C runtimes wrote it
};

// Starts commandLine with one file as both its standard output and its
// standard error, and waits for it.
OneStreamRun runWithOneStream(const std::wstring& commandLine, const std::wstring& streamPath) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE stream = CreateFileW(streamPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(stream, INVALID_HANDLE_VALUE);
    OneStreamRun run;
    HANDLE process = startWithHandles(commandLine, nullptr, stream, stream);
    if (process == nullptr) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        CloseHandle(stream);
        return run;
    }
    CloseHandle(stream);
    EXPECT_EQ(WaitForSingleObject(process, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    GetExitCodeProcess(process, &run.exitCode);
    CloseHandle(process);
    run.stream = readWholeFile(streamPath);
    return run;
}

std::string withoutReportLines(const std::string& text) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        if (parseReport(line).empty()) kept += line;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return kept;
}

// What the launcher writes (its reports) and what the application writes on
// both of its streams arrive on the one stream in the order written, and
// the run ends with the application's code, all 32 bits of it, or with the
// launcher's own 2. The CMake route links the same console launcher.
TEST(ConsoleLauncher, WritesLauncherAndApplicationInOrderOnOneStreamAndEndsWithTheCode) {
    const std::string lines =
        "line 1 on stdout\r\nline 2 on stderr\r\nline 3 on stdout\r\n"
        "line 4 on stderr\r\nline 5 on stdout\r\nline 6 on stderr\r\n";
    const struct {
        std::string launcher;
        std::vector<std::wstring> arguments;
        std::string stream;
        DWORD exitCode;
    } cases[] = {
        {"e2e_console_launcher.exe", {L"streams"}, lines, 0},
        {"e2e_console_launcher.exe", {L"streams", L"7"}, lines, 7},
        {"e2e_console_launcher.exe", {L"streams", L"0xC0000135"}, lines, 0xC0000135},
        {"e2e_console_no_entry_launcher.exe", {}, "Error, DLL entry point not found.\r\n", 2},
        {"console_malformed_header_launcher.exe", {}, "Error, couldn't find attached data header.\r\n", 2},
    };
    std::wstring scratch = freshScratchDirectory(L"console_one_stream");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher + " " + narrowUtf8(c.arguments.empty() ? L"" : c.arguments[0]));
        std::vector<std::wstring> line = {endToEndFile(c.launcher)};
        line.insert(line.end(), c.arguments.begin(), c.arguments.end());
        OneStreamRun run = runWithOneStream(commandLineOf(line), scratch + L"\\stream.txt");
        EXPECT_EQ(run.exitCode, c.exitCode) << "stream: " << run.stream;
        EXPECT_EQ(withoutReportLines(run.stream), c.stream) << "exit code " << run.exitCode << "\nstream: " << run.stream;
        // The probe's own report comes first, then its lines: nothing of the
        // launcher runs between or after them.
        if (c.arguments.size() && c.arguments[0] == L"streams") {
            ASSERT_GE(run.stream.size(), lines.size()) << run.stream;
            EXPECT_EQ(run.stream.substr(run.stream.size() - lines.size()), lines);
            std::vector<std::wstring> dll = valuesOf(parseReport(run.stream), "dll");
            ASSERT_EQ(dll.size(), 1u) << run.stream;
            EXPECT_FALSE(pathExists(directoryOf(dll[0])));
        }
    }
}

// asInvoker's default target spec, {CACHE_DIR}\{PRODUCT}\run_..., under
// Wine as on Windows: the user's local application-data folder.
TEST(ExecutionLevel, AnAsInvokerLauncherRunsFromTheUsersCacheFolder) {
    wchar_t cache[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, cache), S_OK);
    ProcessResult result = runProcess(commandLineOf({launcherPath("as_invoker"), L"exit", L"4"}));
    std::string described = "exit code " + std::to_string(result.exitCode) + "\nstdout: " + result.standardOutput +
                            "\nstderr: " + result.standardError;
    EXPECT_EQ(result.exitCode, 4u) << described;
    std::vector<std::wstring> dll = valuesOf(parseReport(result.standardOutput), "dll");
    ASSERT_EQ(dll.size(), 1u) << described;
    std::wstring folder = std::wstring(cache) + L"\\e2e_as_invoker\\run_";
    EXPECT_EQ(dll[0].rfind(folder, 0), 0u) << narrowUtf8(dll[0]);
    EXPECT_FALSE(pathExists(directoryOf(dll[0])));
}

}  // namespace
