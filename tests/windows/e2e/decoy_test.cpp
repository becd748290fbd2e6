// A host run loads only what the image carries. A parent process starts the
// executable once as a decoy, plants a directory of its own where the
// decoy's per-run values lead (its target spec lies under {TEMP}, which the
// parent chooses), and starts the executable again as the decoy's host run:
// the host run proves that directory before it loads anything, and refuses
// every difference from the image's table with the header message.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

const char headerMessage[] = "Error, couldn't find attached data header.\r\n";
// The per-run values that the planting parent publishes with the decoy's id.
const wchar_t plantedTime[] = L"000000";
const wchar_t plantedRandom[] = L"AAAAAAAAAAA";
// How long the decoy's application stays up; ended from here once the
// cases have run.
const wchar_t decoySleep[] = L"120000";

void copyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    walkTree(from, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        std::wstring target = to + L"\\" + relative;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CreateDirectoryW(target.c_str(), nullptr);
        else CopyFileW((from + L"\\" + relative).c_str(), target.c_str(), FALSE);
    });
}

// The launcher of the probe under {TEMP}, kept running with its application.
struct Decoy {
    StartedProcess launcher;
    HANDLE application = nullptr;
    std::wstring directory;  // its own extraction: the files the image carries
};

// Starts launcher name with its temporary folder below scratch.
Decoy startDecoy(const std::string& name, const std::wstring& scratch) {
    std::wstring temporary = scratch + L"\\decoy-temp";
    CreateDirectoryW(temporary.c_str(), nullptr);
    Decoy decoy;
    std::vector<std::wstring> line = {launcherPath(name), L"sleep", decoySleep};
    ProcessOptions options;
    options.environment[L"TEMP"] = options.environment[L"TMP"] = temporary;
    decoy.launcher = startProcess(commandLineOf(line), options);
    if (decoy.launcher.process) AssignProcessToJobObject(launchers(), decoy.launcher.process);
    std::vector<std::wstring> pid = valuesOf(waitForReport(decoy.launcher, "pid", 60000), "pid");
    if (!pid.empty())
        decoy.application = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, wcstoul(pid[0].c_str(), nullptr, 10));
    decoy.directory = reportedRunDirectory(outputSoFar(decoy.launcher));
    return decoy;
}

// Ends the decoy's application: its launcher then removes its directory
// and ends with the application's code.
void endDecoy(Decoy& decoy) {
    if (decoy.application) {
        TerminateProcess(decoy.application, 0);
        CloseHandle(decoy.application);
    }
    ProcessResult ended = finishProcess(decoy.launcher, 60000);
    EXPECT_FALSE(pathExists(decoy.directory)) << describeResult(ended);
}

struct Plant {
    const char* what;
    // Makes the planted directory, given the files the image carries.
    std::function<void(const std::wstring& planted, const std::wstring& genuine)> make;
    bool runs;
};

// Each plant in a temporary folder of its own below scratch, where the
// decoy's values lead (its target spec: {TEMP}\folder\run_...), started
// as the decoy's host run by launcher name.
void expectPlants(const Decoy& decoy, const std::string& name, const std::wstring& folder,
                  const std::wstring& scratch, const std::vector<Plant>& plants) {
    for (size_t i = 0; i < plants.size(); ++i) {
        const Plant& plant = plants[i];
        SCOPED_TRACE(plant.what);
        std::wstring temporary = scratch + L"\\temp-" + std::to_wstring(i);
        std::wstring planted = temporary + L"\\" + folder + L"\\run_" + std::to_wstring(decoy.launcher.id) + L"_" +
                               plantedTime + L"_" + plantedRandom;
        CreateDirectoryW(temporary.c_str(), nullptr);
        CreateDirectoryW((temporary + L"\\" + folder).c_str(), nullptr);
        plant.make(planted, decoy.directory);
        ProcessOptions options;
        options.environment[L"TARQEN_ONEFILE_PARENT"] = std::to_wstring(decoy.launcher.id);
        options.environment[L"TARQEN_ONEFILE_TIME_US"] = plantedTime;
        options.environment[L"TARQEN_ONEFILE_RANDOM"] = plantedRandom;
        options.environment[L"TEMP"] = options.environment[L"TMP"] = temporary;
        ProcessResult result = runProcess(commandLineOf({launcherPath(name), L"exit", L"5"}), options);
        std::vector<std::wstring> loaded = valuesOf(parseReport(result.standardOutput), "dll");
        if (plant.runs) {
            EXPECT_EQ(result.exitCode, 5u) << describeResult(result);
            EXPECT_EQ(loaded, std::vector<std::wstring>{planted + L"\\probe.dll"});
        } else {
            EXPECT_EQ(result.exitCode, 2u) << describeResult(result);
            EXPECT_EQ(result.standardOutput, headerMessage);
            EXPECT_EQ(result.standardError, "");
            EXPECT_TRUE(loaded.empty()) << "the planted DLL ran";
        }
    }
}

TEST(Decoy, AHostRunLoadsOnlyADirectoryThatHoldsExactlyWhatTheImageCarries) {
    std::wstring scratch = freshScratchDirectory(L"decoy");
    Decoy decoy = startDecoy("decoy", scratch);
    ASSERT_TRUE(decoy.application != nullptr) << describeResult(finishProcess(decoy.launcher, 1000));
    ASSERT_FALSE(decoy.directory.empty());
    // A directory whose data folder is a link to a copy of the data, made on
    // the Unix side (Wine shows the link as a reparse point and makes none
    // itself); both are filled here.
    std::wstring links = windowsPathOfUnix(UNIX_FIXTURES_DIR) + L"\\links";
    copyTree(decoy.directory + L"\\data", links + L"\\proof-target");
    for (const wchar_t* name : {L"probe.dll", L"probe_dep.dll"})
        CopyFileW((decoy.directory + L"\\" + name).c_str(), (links + L"\\proof-run\\" + name).c_str(), FALSE);

    auto every = [](const std::wstring& planted, const std::wstring& genuine) { copyTree(genuine, planted); };
    const std::vector<Plant> plants = {
        {"the application's DLLs alone",
         [](const std::wstring& planted, const std::wstring& genuine) {
             CreateDirectoryW(planted.c_str(), nullptr);
             for (const wchar_t* name : {L"probe.dll", L"probe_dep.dll"})
                 CopyFileW((genuine + L"\\" + name).c_str(), (planted + L"\\" + name).c_str(), FALSE);
         },
         false},
        {"every file, one of them a byte different",
         [&](const std::wstring& planted, const std::wstring& genuine) {
             every(planted, genuine);
             std::string text = readWholeFile(planted + L"\\data\\one.txt");
             text[0] ^= 0x20;
             writeWholeFile(planted + L"\\data\\one.txt", text);
         },
         false},
        {"every file, one of them a byte longer",
         [&](const std::wstring& planted, const std::wstring& genuine) {
             every(planted, genuine);
             writeWholeFile(planted + L"\\data\\sub\\two.txt",
                            readWholeFile(planted + L"\\data\\sub\\two.txt") + "x");
         },
         false},
        {"every file and a DLL more beside the application",
         [&](const std::wstring& planted, const std::wstring& genuine) {
             every(planted, genuine);
             CopyFileW((genuine + L"\\probe_dep.dll").c_str(), (planted + L"\\version.dll").c_str(), FALSE);
         },
         false},
        {"every file and an empty directory",
         [&](const std::wstring& planted, const std::wstring& genuine) {
             every(planted, genuine);
             CreateDirectoryW((planted + L"\\data\\sub\\more").c_str(), nullptr);
         },
         false},
        {"every file, the data folder a link to the same files",
         [&](const std::wstring& planted, const std::wstring& genuine) {
             ASSERT_TRUE(MoveFileW((links + L"\\proof-run").c_str(), planted.c_str()));
             ASSERT_NE(GetFileAttributesW((planted + L"\\data").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
             ASSERT_EQ(readWholeFile(planted + L"\\data\\one.txt"), readWholeFile(genuine + L"\\data\\one.txt"));
         },
         false},
        // What the image carries, wherever it lies, is what may run.
        {"every file as the image carries it", every, true},
    };
    expectPlants(decoy, "decoy", L"tarqen-decoy", scratch, plants);
    endDecoy(decoy);
}

// A tree deeper than the levels whose listings the proof keeps open while it
// descends (deeper ones are listed again behind each folder): what the image
// carries runs; a file or a folder more at any of the deep levels, before or
// behind a folder in its listing, is refused.
TEST(Decoy, AProofSeesEveryLevelOfADeepTree) {
    std::wstring scratch = freshScratchDirectory(L"decoy-deep");
    Decoy decoy = startDecoy("decoy_deep", scratch);
    ASSERT_TRUE(decoy.application != nullptr) << describeResult(finishProcess(decoy.launcher, 1000));
    ASSERT_FALSE(decoy.directory.empty());
    auto level = [](int depth) {
        std::wstring path = L"\\deep";
        for (int i = 1; i <= depth; ++i) path += L"\\l" + std::to_wstring(i);
        return path;
    };
    auto with = [](std::function<void(const std::wstring& planted)> change) {
        return [change](const std::wstring& planted, const std::wstring& genuine) {
            copyTree(genuine, planted);
            change(planted);
        };
    };
    auto every = [](const std::wstring& planted, const std::wstring& genuine) { copyTree(genuine, planted); };
    ASSERT_TRUE(pathExists(decoy.directory + level(20) + L"\\f.txt"));
    const std::vector<Plant> plants = {
        {"every file as the image carries it", every, true},
        {"a file more at the deepest level",
         with([&](const std::wstring& p) { writeWholeFile(p + level(20) + L"\\more.txt", "x"); }), false},
        {"a file more beside the folders of level 17",
         with([&](const std::wstring& p) { writeWholeFile(p + level(17) + L"\\more.txt", "x"); }), false},
        {"a file more in the folder beside the tree at level 17",
         with([&](const std::wstring& p) { writeWholeFile(p + level(17) + L"\\side\\more.txt", "x"); }), false},
        {"an empty folder more at level 19",
         with([&](const std::wstring& p) { CreateDirectoryW((p + level(19) + L"\\more").c_str(), nullptr); }), false},
    };
    expectPlants(decoy, "decoy_deep", L"tarqen-decoy-deep", scratch, plants);
    endDecoy(decoy);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
