// Directory creation and tree removal on real directories under Wine.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directories.h"
#include "level_swap.h"
#include "process_run.h"

namespace {

bool isDirectory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Builds a tree from relative paths: a trailing backslash makes a directory,
// anything else a file holding its own name.
void buildTree(const std::wstring& root, const std::vector<std::wstring>& entries) {
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    for (const std::wstring& entry : entries) {
        std::wstring path = root + L"\\" + entry;
        if (entry.back() == L'\\') {
            path.pop_back();
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << narrowUtf8(path);
        } else {
            ASSERT_TRUE(writeWholeFile(path, narrowUtf8(entry))) << narrowUtf8(path);
        }
    }
}

const std::vector<std::wstring> sampleTree = {
    L"a.txt", L"sub1\\", L"sub1\\b.txt", L"sub1\\sub2\\", L"sub1\\sub2\\kept.txt", L"sub1\\sub2\\c.txt",
    L"other\\", L"other\\d.txt", L"other\\empty\\", L"z.bin"};

// What stays of sampleTree when sub1\sub2\kept.txt cannot be deleted.
void expectOnlyKeptFileAndItsDirectories(const std::wstring& root) {
    EXPECT_TRUE(pathExists(root + L"\\sub1\\sub2\\kept.txt"));
    for (const wchar_t* gone : {L"a.txt", L"sub1\\b.txt", L"sub1\\sub2\\c.txt", L"other", L"z.bin"}) {
        EXPECT_FALSE(pathExists(root + L"\\" + gone)) << narrowUtf8(gone);
    }
}

TEST(RemoveDirectoryTree, MissingPathPlainFileAndEmptyDirectory) {
    std::wstring scratch = freshScratchDirectory(L"remove-simple");
    ASSERT_TRUE(writeWholeFile(scratch + L"\\file", "x"));
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\empty").c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(scratch + L"\\neighbour", "y"));
    for (const wchar_t* name : {L"missing", L"file", L"empty"}) {
        SCOPED_TRACE(narrowUtf8(name));
        EXPECT_TRUE(removeDirectoryTree((scratch + L"\\" + name).c_str()));
        EXPECT_FALSE(pathExists(scratch + L"\\" + name));
    }
    EXPECT_TRUE(pathExists(scratch + L"\\neighbour"));
}

// Only a path that is not there counts as removed; an attribute query that
// fails for another reason is a failed try, which the callers repeat.
TEST(RemoveDirectoryTree, OnlyFileOrPathNotFoundCountsAsGone) {
    std::wstring scratch = freshScratchDirectory(L"remove-query-errors");
    const struct {
        std::wstring path;
        DWORD queryError;
        bool gone;
    } cases[] = {
        {scratch + L"\\missing", ERROR_FILE_NOT_FOUND, true},
        {scratch + L"\\missing-parent\\file", ERROR_PATH_NOT_FOUND, true},
        {scratch + L"\\a?b", ERROR_INVALID_NAME, false},
        {scratch + L"\\wild*", ERROR_INVALID_NAME, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.path));
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.queryError);
        EXPECT_EQ(removeDirectoryTree(c.path.c_str()), c.gone);
    }
}

TEST(RemoveDirectoryTree, ReadOnlyFileStaysWithTheDirectoriesAboveIt) {
    std::wstring root = freshScratchDirectory(L"remove-read-only") + L"\\tree";
    buildTree(root, sampleTree);
    std::wstring kept = root + L"\\sub1\\sub2\\kept.txt";
    ASSERT_TRUE(SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(removeDirectoryTree(root.c_str()));
    expectOnlyKeptFileAndItsDirectories(root);
    // No attribute is changed by the removal; once the caller clears it, the
    // next try picks up from what is left.
    EXPECT_EQ(GetFileAttributesW(kept.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
    SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(removeDirectoryTree(root.c_str()));
    EXPECT_FALSE(pathExists(root));
}

TEST(RemoveDirectoryTree, FileHeldOpenWithoutDeleteSharingStays) {
    std::wstring root = freshScratchDirectory(L"remove-held") + L"\\tree";
    buildTree(root, sampleTree);
    HANDLE held = CreateFileW((root + L"\\sub1\\sub2\\kept.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(removeDirectoryTree(root.c_str()));
    expectOnlyKeptFileAndItsDirectories(root);
    CloseHandle(held);
    EXPECT_TRUE(removeDirectoryTree(root.c_str()));
    EXPECT_FALSE(pathExists(root));
}

// The deepest tree that Wine can reach, about 2000 levels of one letter (the
// fixture script made it: Wine creates such a tree slowly). The removal runs
// on a thread with a 256 KiB stack: a walk that spent a few KiB of stack per
// level could not finish it. Under Wine every call at this depth costs about
// a tenth of a second (the server's work grows with the path), so this case
// takes minutes.
TEST(RemoveDirectoryTree, DeepestTreeOnASmallStack) {
    std::wstring root = windowsPathOfUnix(UNIX_FIXTURES_DIR) + L"\\deep";
    std::wstring path = root;
    size_t levels = 0;
    while (isDirectory(path + L"\\a")) {
        path += L"\\a";
        ++levels;
    }
    if (levels == 0) {
        GTEST_SKIP() << "the deep tree is missing: the CTest fixture tests/windows/extraction/unix_fixtures.sh "
                        "creates it";
    }
    ASSERT_GE(levels, 1900u);
    ASSERT_EQ(readWholeFile(path + L"\\f"), "deep");
    struct Job {
        const std::wstring* root;
        bool removed;
    } job = {&root, false};
    HANDLE worker = CreateThread(
        nullptr, 256 * 1024,
        [](void* argument) -> DWORD {
            Job* job = static_cast<Job*>(argument);
            job->removed = removeDirectoryTree(job->root->c_str());
            return 0;
        },
        &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(worker, nullptr);
    WaitForSingleObject(worker, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeThread(worker, &exitCode);
    CloseHandle(worker);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(job.removed);
    EXPECT_FALSE(pathExists(root));
}

// The console handler and the main flow may remove the same tree at once:
// each sees entries vanish under it and may report false, and the retries of
// both end with nothing left.
TEST(RemoveDirectoryTree, TwoThreadsRemovingTheSameTree) {
    std::wstring root = freshScratchDirectory(L"remove-concurrent") + L"\\tree";
    std::vector<std::wstring> entries;
    for (int d = 0; d < 40; ++d) {
        std::wstring directory = L"d" + std::to_wstring(d) + L"\\";
        entries.push_back(directory);
        entries.push_back(directory + L"inner\\");
        for (int f = 0; f < 10; ++f) {
            entries.push_back(directory + L"f" + std::to_wstring(f));
            entries.push_back(directory + L"inner\\g" + std::to_wstring(f));
        }
    }
    buildTree(root, entries);
    auto removeWithRetries = [&root]() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (removeDirectoryTree(root.c_str())) return true;
            Sleep(10);
        }
        return false;
    };
    bool first = false, second = false;
    std::thread other([&] { second = removeWithRetries(); });
    first = removeWithRetries();
    other.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(pathExists(root));
}

// The fixture script makes, outside the prefix's drives but reachable on Z:,
// links/tree holding a file and a Unix symlink "link" to links/outside.
// Wine shows such a symlink as a directory with FILE_ATTRIBUTE_REPARSE_POINT.
// What Wine 8 cannot show: CreateSymbolicLinkW creates nothing and there are
// no junctions, so a Windows link made by Windows is not tested; and
// RemoveDirectoryW on the symlink fails (145) while its target is not empty,
// so the link itself stays here where Windows would remove it. The part that
// matters, that nothing behind the link is touched, is what this checks.
TEST(RemoveDirectoryTree, LinkToADirectoryIsNotFollowed) {
    std::wstring links = windowsPathOfUnix(UNIX_FIXTURES_DIR) + L"\\links";
    if (!pathExists(links + L"\\tree\\link")) {
        GTEST_SKIP() << "links\\tree\\link is missing: the CTest fixture "
                        "tests/windows/extraction/unix_fixtures.sh creates it";
    }
    DWORD attributes = GetFileAttributesW((links + L"\\tree\\link").c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    removeDirectoryTree((links + L"\\tree").c_str());
    EXPECT_EQ(readWholeFile(links + L"\\outside\\kept.txt"), "kept");
    EXPECT_TRUE(pathExists(links + L"\\outside\\inner\\kept2.txt"));
    EXPECT_FALSE(pathExists(links + L"\\tree\\own.txt"));
}

// A level of the tree is moved away and a link to an outside folder of the
// same names put in its place while a removal in a child process is inside
// the tree, between two of its deletions (see level_swap.h). The walk goes on
// in what it opened and never resolves a name through the link: the outside
// folder stays whole, and all of the tree goes but the link (and the levels
// that hold it). This try cannot report everything gone; the callers' next
// try removes the link itself (Windows) or leaves it alone (Wine, which opens
// the target of a Unix symlink, which is never part of the tree).
TEST(RemoveDirectoryTree, ALevelReplacedByALinkDuringTheWalkIsNeverEntered) {
    for (const LevelSwapCase& c : levelSwapCases) {
        SCOPED_TRACE(c.what);
        std::wstring scratch = freshScratchDirectory(L"remove-swapped");
        std::wstring tree = scratch + L"\\tree";
        LevelSwap swap;
        ASSERT_EQ(buildLevelSwap(swap, c.level, tree, scratch), "");
        StartedProcess child = startProcess(commandLineOf({ownProgramPath(), L"--remove", tree}));
        ASSERT_NE(child.process, nullptr);
        std::string swapped = swapLevelDuringRemoval(swap, tree, child.process, child.id);
        ProcessResult result = finishProcess(child);
        ASSERT_EQ(swapped, "") << describeResult(result);
        EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
        EXPECT_EQ(result.standardOutput, "removed=0\r\n");
        EXPECT_EQ(checkAfterRemoval(swap, tree), "");
        removeDirectoryTree(tree.c_str());
        EXPECT_EQ(checkAfterRemoval(swap, tree), "");
        removeLevelSwapLeftovers(swap, tree);
    }
}

TEST(CreateDirectoryChain, CreatesTheMissingLevelsBelowAnExistingFolder) {
    std::wstring scratch = freshScratchDirectory(L"chain");
    std::wstring deepest = scratch + L"\\Velmora\\Quisset\\run_1";
    createDirectoryChain(deepest.c_str());
    EXPECT_TRUE(isDirectory(deepest));
    // Doubled and trailing backslashes are cut one at a time, like any other.
    std::wstring odd = scratch + L"\\odd\\\\x\\";
    createDirectoryChain(odd.c_str());
    EXPECT_TRUE(isDirectory(scratch + L"\\odd\\x"));
}

TEST(CreateDirectoryChain, DriveThatDoesNotExistCreatesNothing) {
    wchar_t drive[] = L"Q:\\";
    for (wchar_t letter = L'Q'; letter > L'D'; --letter) {
        drive[0] = letter;
        if (GetDriveTypeW(drive) == DRIVE_NO_ROOT_DIR) break;
    }
    ASSERT_EQ(GetDriveTypeW(drive), UINT(DRIVE_NO_ROOT_DIR));
    std::wstring path = std::wstring(drive) + L"tarqen\\a\\b";
    createDirectoryChain(path.c_str());
    EXPECT_FALSE(pathExists(path));
    EXPECT_FALSE(ensureDirectory((std::wstring(drive) + L"tarqen").c_str()));
    // The bare drive counts as existing.
    EXPECT_TRUE(ensureDirectory(std::wstring(drive, 2).c_str()));
}

TEST(CreateDirectoryChain, FileInTheWayCountsAsExisting) {
    std::wstring scratch = freshScratchDirectory(L"chain-file");
    std::wstring file = scratch + L"\\blocker";
    ASSERT_TRUE(writeWholeFile(file, "x"));
    EXPECT_TRUE(ensureDirectory(file.c_str()));
    createDirectoryChain((file + L"\\below").c_str());
    EXPECT_FALSE(pathExists(file + L"\\below"));
    EXPECT_EQ(readWholeFile(file), "x");
}

// Child side: a fresh process, so that knownDirectories holds only the home
// folder. Creates 1100 directories, removes them behind its back, ensures
// them again and counts which came back.
int knownDirectoriesInChild(const std::wstring& base) {
    const int count = 1100;
    for (int i = 0; i < count; ++i) ensureDirectory((base + L"\\d" + std::to_wstring(i)).c_str());
    for (int i = 0; i < count; ++i) RemoveDirectoryW((base + L"\\d" + std::to_wstring(i)).c_str());
    int recreated = 0, firstRecreated = -1;
    for (int i = 0; i < count; ++i) {
        std::wstring path = base + L"\\d" + std::to_wstring(i);
        if (!ensureDirectory(path.c_str())) return 1;
        if (isDirectory(path)) {
            ++recreated;
            if (firstRecreated < 0) firstRecreated = i;
        }
    }
    printf("recreated=%d first=%d\n", recreated, firstRecreated);
    return 0;
}

// The home folder takes the first of 1024 places; the next 1023 directories
// are remembered and never created again, the rest are created each time.
TEST(EnsureDirectory, RemembersUpTo1024Directories) {
    std::wstring base = freshScratchDirectory(L"known");
    // Some 3300 directory calls, each a request to the one wineserver: while
    // the suite starts hundreds of processes at once they took over 2 min.
    ProcessOptions options;
    options.timeoutMilliseconds = 600000;
    ProcessResult result = runProcess(commandLineOf({ownProgramPath(), L"--known", base}), options);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.standardOutput, "recreated=77 first=1023\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--known") == 0) return knownDirectoriesInChild(widenUtf8(argv[2]));
    if (argc == 3 && strcmp(argv[1], "--remove") == 0) {
        printf("removed=%d\n", removeDirectoryTree(widenUtf8(argv[2]).c_str()) ? 1 : 0);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
