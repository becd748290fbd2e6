// Parallel extraction, end to end: a stream of several frames extracted by a
// launcher built with the option and by one built without it gives the
// folder's tree, file for file and byte for byte; a frame map that does not
// match the table is the decode failure before anything is written.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

std::vector<std::wstring> sorted(std::vector<std::wstring> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The four frames are cut by decoded size: pe/comctl32.dll spans three of
// them, the second one whole, so three workers write parts of it at once.
TEST(ParallelExtraction, FramedStreamsGiveTheFoldersTreeThroughBothLaunchers) {
    std::vector<std::wstring> expected = digestLinesBelow(windowsPathOfUnix(PARALLEL_APP_DIR));
    ASSERT_GE(expected.size(), 10u);
    // Four frames through a launcher with and one without the option, and the
    // folder packed with the option in three frames.
    for (const std::string name : {"parallel", "parallel_sequential", "parallel_packed"}) {
        SCOPED_TRACE(name);
        removeLeftovers("e2e_" + name);
        ProcessResult result = runProcess(commandLineOf({launcherPath(name), L"digest"}));
        ASSERT_EQ(result.exitCode, 0u) << describeResult(result);
        EXPECT_EQ(result.standardError, "");
        std::vector<std::wstring> extracted = valuesOf(parseReport(result.standardOutput), "digest");
        EXPECT_EQ(sorted(extracted), sorted(expected)) << describeResult(result);
        EXPECT_TRUE(runDirectories("e2e_" + name).empty());
    }
}

// A frame that declares one byte more than the table's share, or a stream
// whose last frame is gone: the frames cannot cover the table exactly. A
// name that leads out of the target directory: the whole table is checked
// by the shared name rules first. Both before anything exists on disk.
TEST(ParallelExtraction, AFrameMapThatDoesNotCoverTheTableOrABadNameWritesNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"parallel_size_plus_one", "Error, couldn't decode attached data.\r\n"},
        {"parallel_without_last_frame", "Error, couldn't decode attached data.\r\n"},
        {"parallel_dot_dot_name", "Error, couldn't find attached data header.\r\n"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        removeLeftovers("e2e_" + name);
        ProcessResult result = runProcess(commandLineOf({launcherPath(name), L"digest"}));
        EXPECT_EQ(result.exitCode, 2u) << describeResult(result);
        EXPECT_EQ(result.standardOutput, message) << describeResult(result);
        EXPECT_EQ(result.standardError, "") << describeResult(result);
        EXPECT_TRUE(runDirectories("e2e_" + name).empty()) << "a file was written";
        EXPECT_FALSE(pathExists(L"C:\\tarqen-tests\\" + widenUtf8("e2e_" + name) + L"\\acledit.dll"));
        removeLeftovers("e2e_" + name);
    }
}

// The four frames of the folder, each declaring a window larger than the 32
// MiB the packer gives it. A launcher that decodes them four at once takes
// its share of the 128 MiB window and not a byte more: a frame beyond it is
// refused before anything exists on disk. One that decodes them one after
// the other takes frames up to the whole 128 MiB window.
TEST(ParallelExtraction, AFrameWindowBeyondItsShareIsRefusedBeforeAnyFile) {
    std::vector<std::wstring> expected = digestLinesBelow(windowsPathOfUnix(PARALLEL_APP_DIR));
    const char decodeMessage[] = "Error, couldn't decode attached data.\r\n";
    // A sequential run meets the window at its first frame, with the first
    // file open, and leaves the directory for the next start's sweep.
    enum Outcome { extracted, refusedBeforeAnyFile, refusedAtTheFirstFrame };
    struct Case {
        const char* name;
        Outcome outcome;
    };
    const Case cases[] = {
        {"parallel_window_25", extracted},                  // 32 MiB: exactly its share
        {"parallel_window_26", refusedBeforeAnyFile},       // 64 MiB
        {"parallel_window_27", refusedBeforeAnyFile},       // 128 MiB
        {"sequential_window_27", extracted},                // 128 MiB, one frame at a time
        {"sequential_window_28", refusedAtTheFirstFrame},   // 256 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string product = std::string("e2e_") + c.name;
        removeLeftovers(product);
        ProcessResult result = runProcess(commandLineOf({launcherPath(c.name), L"digest"}));
        EXPECT_EQ(result.standardError, "") << describeResult(result);
        if (c.outcome == extracted) {
            EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
            std::vector<std::wstring> digests = valuesOf(parseReport(result.standardOutput), "digest");
            EXPECT_EQ(sorted(digests), sorted(expected)) << describeResult(result);
            EXPECT_TRUE(runDirectories(product).empty());
        } else {
            EXPECT_EQ(result.exitCode, 2u) << describeResult(result);
            EXPECT_EQ(result.standardOutput, decodeMessage) << describeResult(result);
            EXPECT_EQ(runDirectories(product).empty(), c.outcome == refusedBeforeAnyFile) << describeResult(result);
        }
        removeLeftovers(product);
    }
}

// Every frame is decoded to its end, so a damaged checksum in the first of
// four frames is the decode failure, though the frames after it are sound;
// so is a damaged block in the second frame, which lies wholly inside a file
// that begins in the first frame and ends in the third, while the workers of
// the frames around it write the same file. And the files are created new,
// so a second name of one file (another letter case) is refused with its
// path, before any frame is decoded. No run lets the application run.
TEST(ParallelExtraction, ADamagedFrameOrAFileCreatedTwiceIsAFailureOfTheRun) {
    for (const std::string name : {"parallel_first_checksum", "parallel_middle_frame"}) {
        SCOPED_TRACE(name);
        removeLeftovers("e2e_" + name);
        ProcessResult result = runProcess(commandLineOf({launcherPath(name), L"digest"}));
        EXPECT_EQ(result.exitCode, 2u) << describeResult(result);
        EXPECT_EQ(result.standardOutput, "Error, couldn't decode attached data.\r\n") << describeResult(result);
        EXPECT_EQ(result.standardError, "") << describeResult(result);
        removeLeftovers("e2e_" + name);
    }
    {
        SCOPED_TRACE("one file created twice");
        removeLeftovers("e2e_parallel_case_twin");
        ProcessResult result = runProcess(commandLineOf({launcherPath("parallel_case_twin"), L"digest"}));
        EXPECT_EQ(result.exitCode, 2u) << describeResult(result);
        EXPECT_EQ(result.standardOutput, "") << describeResult(result);
        std::vector<std::wstring> left = runDirectories("e2e_parallel_case_twin");
        ASSERT_EQ(left.size(), 1u) << describeResult(result);
        EXPECT_EQ(result.standardError,
                  "Error, failed to open '" + narrowUtf8(left[0]) + "\\PE\\ADSLDP.DLL' for writing.\r\n");
        EXPECT_TRUE(pathExists(left[0] + L"\\pe\\adsldp.dll"));
        removeLeftovers("e2e_parallel_case_twin");
    }
}

// A Ctrl+C while the workers write: every worker stops, the handler removes
// the directory behind the last write, nothing is reported and the
// application never runs; the system's handling ends the launcher.
TEST(ParallelExtraction, AStopDuringTheWorkersWritesEndsTheRunWithoutTrace) {
    removeLeftovers("e2e_large_parallel");
    // The last file is created before the first frame is decoded.
    CaughtExtraction caught = catchDuringExtraction("large_parallel", {L"sleep", L"0"}, L"probe_dep.dll");
    ASSERT_FALSE(caught.directory.empty()) << "no start was seen during its extraction";
    ASSERT_TRUE(deliverConsoleEvent(caught.launcher.process, CTRL_C_EVENT));
    ProcessResult result = finishProcess(caught.launcher, 30000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.exitCode, 2u) << describeResult(result);
    EXPECT_EQ(result.standardOutput, "") << describeResult(result);
    EXPECT_EQ(result.standardError, "") << describeResult(result);
    EXPECT_FALSE(pathExists(caught.directory));
    removeLeftovers("e2e_large_parallel");
}

}  // namespace
