// DLLs that the application loads at run time by their bare names, through
// LoadLibraryW and as a delay import, with copies of the same names planted
// where no DLL may come from: beside the executable (a Downloads folder), in
// the current directory and along PATH. Every copy of the plugin says when
// its DllMain runs and from where, so a planted copy that is loaded at all,
// by the application or by the launcher itself, shows in the report.
#include <wchar.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

const DWORD delayLoadFailure = 0xC06D007E;  // the delay load's exception: no module
const DWORD pluginNotLoaded = 106;          // the probe's code when LoadLibraryW fails

// The folders of a case. The planted places each hold a probe_plugin.dll
// and a probe_dep.dll of the planted kind; the Downloads folder also holds
// the launchers and the EXE probe as a program of its own (without its
// DLLs), which the bare folder holds alone; the empty one holds nothing.
enum Place { runDirectory, downloads, currentDirectory, path, bare, empty, nowhere };
const Place plantedPlaces[] = {downloads, currentDirectory, path};

void copyInto(const std::wstring& file, const std::wstring& folder, const std::wstring& name) {
    ASSERT_TRUE(CopyFileW(file.c_str(), (folder + L"\\" + name).c_str(), FALSE)) << narrowUtf8(file);
}

const std::wstring& folderOf(Place place) {
    static const std::vector<std::wstring> folders = [] {
        std::vector<std::wstring> made(nowhere + 1);
        const wchar_t* names[] = {L"", L"loads-downloads", L"loads-current", L"loads-path", L"loads-bare",
                                  L"loads-empty"};
        for (int place = downloads; place < nowhere; ++place) made[place] = freshScratchDirectory(names[place]);
        std::wstring planted = windowsPathOfUnix(PROBE_PLANTED_DIR);
        for (Place place : plantedPlaces) {
            for (const wchar_t* name : {L"probe_plugin.dll", L"probe_dep.dll"})
                copyInto(planted + L"\\" + name, made[place], name);
        }
        for (const char* name : {"plugin", "probe", "exe_plugin"})
            copyInto(launcherPath(name), made[downloads], L"e2e_" + widenUtf8(name) + L"_launcher.exe");
        std::wstring program = windowsPathOfUnix(PROBE_EXE_CONSOLE_DIR "/exe_probe.exe");
        copyInto(program, made[downloads], L"exe_probe.exe");
        copyInto(program, made[bare], L"exe_probe.exe");
        return made;
    }();
    return folders[place];
}

struct LoadCase {
    const char* description;
    Place programIn;
    const wchar_t* program;
    const wchar_t* command;  // plugin (LoadLibraryW) or delay-plugin (a delay import)
    Place current;           // the current directory
    uint32_t exitCode;
    Place loadedFrom;  // the one copy of the plugin whose DllMain runs
};

const LoadCase loadCases[] = {
    // The plugin that the application ships, through a DLL's launcher (whose
    // host run has the executable's image, in Downloads) and an EXE's.
    {"LoadLibraryW, DLL road", downloads, L"e2e_plugin_launcher.exe", L"plugin", currentDirectory, 0, runDirectory},
    {"delay load, DLL road", downloads, L"e2e_plugin_launcher.exe", L"delay-plugin", currentDirectory, 0,
     runDirectory},
    {"LoadLibraryW, EXE road", downloads, L"e2e_exe_plugin_launcher.exe", L"plugin", currentDirectory, 0,
     runDirectory},
    {"delay load, EXE road", downloads, L"e2e_exe_plugin_launcher.exe", L"delay-plugin", currentDirectory, 0,
     runDirectory},
    // A plugin that the application does not ship is found nowhere.
    {"LoadLibraryW of a plugin not shipped", downloads, L"e2e_probe_launcher.exe", L"plugin", currentDirectory,
     pluginNotLoaded, nowhere},
    {"delay load of a plugin not shipped", downloads, L"e2e_probe_launcher.exe", L"delay-plugin", currentDirectory,
     delayLoadFailure, nowhere},
    // What each planted copy does to a program started directly, so that
    // the cases above did meet every one of them.
    {"a program beside a planted copy", downloads, L"exe_probe.exe", L"plugin", currentDirectory, 0, downloads},
    {"a program in a planted current directory", bare, L"exe_probe.exe", L"plugin", currentDirectory, 0,
     currentDirectory},
    {"a program with a planted copy on PATH", bare, L"exe_probe.exe", L"delay-plugin", empty, 0, path},
};

bool isLauncher(const LoadCase& c) {
    return c.programIn == downloads && wcsstr(c.program, L"_launcher.exe") != nullptr;
}

// Starts the case's program with its current directory and the planted
// place on PATH, as a user would start it from the folder it lies in.
ProcessResult runCase(const LoadCase& c) {
    ProcessOptions options;
    options.currentDirectory = folderOf(c.current);
    wchar_t searchPath[32768];
    GetEnvironmentVariableW(L"PATH", searchPath, 32768);
    options.environment[L"PATH"] = folderOf(path) + L";" + searchPath;
    return runProcess(commandLineOf({folderOf(c.programIn) + L"\\" + c.program, c.command}), options);
}

TEST(RuntimeLoads, ComeFromTheApplicationsFolderAndNeverFromPlantedCopies) {
    for (const LoadCase& c : loadCases) {
        SCOPED_TRACE(c.description);
        ProcessResult result = runCase(c);
        std::vector<ReportLine> report = parseReport(result.standardOutput);
        EXPECT_EQ(result.exitCode, c.exitCode) << describeResult(result);
        std::wstring run = reportedRunDirectory(result.standardOutput);
        if (isLauncher(c)) {
            EXPECT_EQ(directoryOf(directoryOf(run)), L"C:\\tarqen-tests") << narrowUtf8(run);
            EXPECT_FALSE(pathExists(run)) << narrowUtf8(run);
            // The static import of the application held up all along.
            EXPECT_EQ(valuesOf(report, "dependency"), std::vector<std::wstring>{L"beside the application"});
        }
        std::vector<std::wstring> loaded, identity;
        if (c.loadedFrom != nowhere) {
            loaded.push_back((c.loadedFrom == runDirectory ? run : folderOf(c.loadedFrom)) + L"\\probe_plugin.dll");
            identity.push_back(c.loadedFrom == runDirectory ? L"shipped" : L"planted");
        }
        EXPECT_EQ(valuesOf(report, "plugin loaded"), loaded) << describeResult(result);
        EXPECT_EQ(valuesOf(report, "plugin"), identity);
        std::vector<std::wstring> error;
        if (c.exitCode == pluginNotLoaded) error.push_back(std::to_wstring(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(valuesOf(report, "plugin error"), error);
    }
}

}  // namespace
