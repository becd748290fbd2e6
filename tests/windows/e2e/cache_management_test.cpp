// The caches as a user manages them, end to end: TARQEN_CACHE lists and
// removes them, TARQEN_EXTRACTION_BASE moves the extraction of a start that
// is not elevated, a start removes beside its cache only what its product's
// starts marked, and a fill that fails on a full drive leaves nothing that
// keeps the drive full.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_folders.h"
#include "cache_marks.h"
#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines = linesOf(text);
    lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::wstring parentOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring nameOf(const std::wstring& path) {
    return path.substr(path.rfind(L'\\') + 1);
}

// The line that TARQEN_CACHE=list gives for a cache of the probe's folder.
std::string listedLine(const std::wstring& cache, const std::string& product, bool inUse) {
    unsigned long long files = 0, bytes = 0;
    walkTree(windowsPathOfUnix(CACHE_APP_DIR), [&](const std::wstring&, const WIN32_FIND_DATAW& entry) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
        ++files;
        bytes += (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    });
    return narrowUtf8(cache) + "\t" + product + "\t" + std::to_string(files) + " files\t" + std::to_string(bytes) +
           " bytes" + (inUse ? "\tin use" : "");
}

ProcessResult runWithCacheCommand(const std::string& launcher, const std::wstring& command) {
    ProcessOptions options;
    options.environment[L"TARQEN_CACHE"] = command;
    return runCacheLauncher(launcher, {L"exit", L"7"}, options);
}

const std::wstring manageRoot = L"C:\\tarqen-tests\\e2e_cache_manage_root";

// Two versions of one product (the first one running, so that the second
// keeps it) and another product beside them, and a folder of the user's in
// the product's folder: list and remove see this product's caches, the -all
// forms every product's below the same folder, a cache in use is kept, and
// the user's folder is never listed or touched. The application does not
// run.
TEST(CacheCommand, ListsAndRemovesTheCachesOfTheProductOrOfEveryProduct) {
    removeFolderOnUnixSide(manageRoot);
    StartedProcess running = startLauncher("cache_manage_v1", {L"sleep", L"120000"});
    ASSERT_NE(waitForApplication(running, 60000), nullptr);
    std::wstring oldCache = reportedRunDirectory(outputSoFar(running));
    ProcessResult filled = runCacheLauncher("cache_manage_v2", {L"exit", L"0"});
    ASSERT_EQ(filled.exitCode, 0u) << describeResult(filled);
    std::wstring newCache = reportedRunDirectory(filled.standardOutput);
    ProcessResult other = runCacheLauncher("cache_manage_other", {L"exit", L"0"});
    ASSERT_EQ(other.exitCode, 0u) << describeResult(other);
    std::wstring otherCache = reportedRunDirectory(other.standardOutput);
    std::wstring userFolder = parentOf(newCache) + L"\\notes_0123456789abcdef";
    ASSERT_TRUE(CreateDirectoryW(userFolder.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(userFolder + L"\\important.txt", "mine"));

    ProcessResult listed = runWithCacheCommand("cache_manage_v2", L"list");
    EXPECT_EQ(listed.exitCode, 0u) << describeResult(listed);
    EXPECT_EQ(sortedLines(listed.standardOutput),
              sortedLines(listedLine(oldCache, "e2e_cache_manage", true) + "\n" +
                          listedLine(newCache, "e2e_cache_manage", false)));
    EXPECT_EQ(listed.standardError, "");
    ProcessResult listedAll = runWithCacheCommand("cache_manage_v2", L"list-all");
    EXPECT_EQ(listedAll.exitCode, 0u) << describeResult(listedAll);
    EXPECT_EQ(sortedLines(listedAll.standardOutput),
              sortedLines(listedLine(oldCache, "e2e_cache_manage", true) + "\n" +
                          listedLine(newCache, "e2e_cache_manage", false) + "\n" +
                          listedLine(otherCache, "e2e_cache_manage_other", false)));

    ProcessResult removed = runWithCacheCommand("cache_manage_v2", L"remove");
    EXPECT_EQ(removed.exitCode, 1u) << describeResult(removed);
    EXPECT_EQ(sortedLines(removed.standardOutput),
              sortedLines("kept, in use\t" + narrowUtf8(oldCache) + "\nremoved\t" + narrowUtf8(newCache)));
    EXPECT_FALSE(pathExists(newCache));
    EXPECT_FALSE(pathExists(newCache + cacheRecordSuffix));
    EXPECT_TRUE(pathExists(oldCache + L"\\probe.dll"));
    EXPECT_TRUE(pathExists(otherCache + L"\\probe.dll"));

    ASSERT_TRUE(deliverConsoleEvent(running.process, CTRL_C_EVENT));
    EXPECT_FALSE(finishProcess(running, 60000).timedOut);
    ProcessResult removedAll = runWithCacheCommand("cache_manage_v2", L"remove-all");
    EXPECT_EQ(removedAll.exitCode, 0u) << describeResult(removedAll);
    EXPECT_EQ(sortedLines(removedAll.standardOutput),
              sortedLines("removed\t" + narrowUtf8(oldCache) + "\nremoved\t" + narrowUtf8(otherCache)));
    EXPECT_EQ(namesIn(parentOf(newCache)), std::vector<std::wstring>{nameOf(userFolder)});
    EXPECT_EQ(readWholeFile(userFolder + L"\\important.txt"), "mine");
    EXPECT_EQ(namesIn(parentOf(otherCache)), std::vector<std::wstring>{});

    ProcessResult unknown = runWithCacheCommand("cache_manage_v2", L"purge");
    EXPECT_EQ(unknown.exitCode, 2u);
    EXPECT_EQ(unknown.standardOutput, "");
    EXPECT_EQ(unknown.standardError,
              "Error, TARQEN_CACHE is 'purge', not one of list, remove, list-all, remove-all.\r\n");
    removeFolderOnUnixSide(manageRoot);
}

const std::wstring sharedRoot = L"C:\\tarqen-tests\\e2e_cache_shared";

// Beside the caches of e2e_acme (its target spec's last level
// "{PRODUCT}_{VERSION}_{CONTENT_ID}") lie folders whose names have that
// shape: the user's, another product's cache (e2e_acme_pro, whose name reads
// as e2e_acme's with the version "pro_1.2.27"), a sibling-like folder
// without a mark, and the leftovers of killed fills of both products. A
// start of e2e_acme removes only its own product's marked leftovers.
TEST(OldCaches, OnlyWhatTheProductsStartsMarkedIsRemoved) {
    removeFolderOnUnixSide(sharedRoot);
    std::wstring foreignCache = filledCache("acme_pro", "cache_shared");
    ASSERT_NE(foreignCache, L"");
    std::vector<std::wstring> kept = {sharedRoot + L"\\e2e_acme_notes_0123456789abcdef",
                                      sharedRoot + L"\\e2e_acme_Backup 2024_00000000deadbeef",
                                      sharedRoot + L"\\e2e_acme_1.2.27_0123456789abcdef~4000000000-0000000000000001",
                                      foreignCache + L"~4000000001-0000000000000001"};
    for (const std::wstring& folder : kept) {
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(writeWholeFile(folder + L"\\important.txt", "mine"));
    }
    ASSERT_TRUE(writeFillMark(kept[3], L"e2e_acme_pro", 4000000001, 1));
    std::wstring ownKilled = sharedRoot + L"\\e2e_acme_1.2.26_0123456789abcdef~4000000002-0000000000000001";
    ASSERT_TRUE(CreateDirectoryW(ownKilled.c_str(), nullptr));
    ASSERT_TRUE(writeFillMark(ownKilled, L"e2e_acme", 4000000002, 1));
    std::vector<std::wstring> foreignDigests = digestLinesBelow(foreignCache);

    // A fill, then a hit: both remove what they may once they run.
    for (int start = 0; start < 2; ++start) {
        ProcessResult acme = runCacheLauncher("acme", {L"exit", L"0"});
        EXPECT_EQ(acme.exitCode, 0u) << describeResult(acme);
    }
    for (const std::wstring& folder : kept) {
        EXPECT_EQ(readWholeFile(folder + L"\\important.txt"), "mine") << narrowUtf8(folder);
    }
    EXPECT_TRUE(pathExists(kept[3] + fillMarkSuffix)) << "another product's fill mark went";
    EXPECT_EQ(digestLinesBelow(foreignCache), foreignDigests) << "another product's cache was touched";
    EXPECT_TRUE(pathExists(foreignCache + cacheRecordSuffix));
    EXPECT_FALSE(pathExists(ownKilled)) << "the product's killed fill stayed";
    EXPECT_FALSE(pathExists(ownKilled + fillMarkSuffix));
    removeFolderOnUnixSide(sharedRoot);
}

const std::wstring baseFolder = L"C:\\tarqen-tests\\e2e_base_folder";

// TARQEN_EXTRACTION_BASE moves the directory of a start that is not
// elevated to <base>\<product>\<last level>, for an image with the cache and
// one without; an elevated start (Wine's own token, or an image whose
// manifest requires administrators) keeps the target spec's directory. A
// relative base is refused, by a start that would use it.
TEST(ExtractionBase, MovesTheDirectoryOfAStartThatIsNotElevated) {
    struct Case {
        const char* name;
        std::string launcher;
        std::wstring base;
        bool limited;
        std::wstring expectedParent;
    };
    const std::wstring specFolder = L"C:\\tarqen-tests\\e2e_";
    const Case cases[] = {
        {"an image with the cache", "base_cache", baseFolder, true, baseFolder + L"\\e2e_base_cache"},
        {"an image without the cache", "base_run", baseFolder, true, baseFolder + L"\\e2e_base_run"},
        {"a base with a separator behind", "base_run", baseFolder + L"\\", true, baseFolder + L"\\e2e_base_run"},
        {"an elevated start", "base_run", baseFolder, false, specFolder + L"base_run"},
        {"an elevated start of a cache image", "base_cache", baseFolder, false, specFolder + L"base_cache"},
        {"requireAdministrator, started without elevation", "base_admin", baseFolder, true,
         specFolder + L"base_admin"},
        {"a relative base, elevated", "base_run", L"relative\\folder", false, specFolder + L"base_run"},
    };
    removeFolderOnUnixSide(baseFolder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.environment[L"TARQEN_EXTRACTION_BASE"] = c.base;
        options.withoutElevation = c.limited;
        ProcessResult result = runCacheLauncher(c.launcher, {L"exit", L"0"}, options);
        EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
        std::wstring directory = reportedRunDirectory(result.standardOutput);
        EXPECT_EQ(parentOf(directory), c.expectedParent);
    }
    ProcessOptions relative;
    relative.environment[L"TARQEN_EXTRACTION_BASE"] = L"relative\\folder";
    relative.withoutElevation = true;
    ProcessResult refused = runCacheLauncher("base_run", {L"exit", L"0"}, relative);
    EXPECT_EQ(refused.exitCode, 2u);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(refused.standardError,
              "Error, TARQEN_EXTRACTION_BASE is 'relative\\folder', not an absolute folder (X:\\... or "
              "\\\\server\\share...).\r\n");
    removeFolderOnUnixSide(baseFolder);
    removeCacheRoot("base_cache");
}

// U: is a tmpfs of 1 MiB that the test fixture mounts and maps as a Wine
// drive (root only), where the launcher keeps its cache. Filled but for 64 KiB, three starts whose fill needs
// more each fail with the full disk and leave nothing behind; once the user
// frees the space, the next start fills and runs, and the one after runs
// from the same cache.
TEST(CacheFill, AFullDriveFreedBetweenTwoStarts) {
    const std::wstring drive = L"U:\\tarqen-small-drive";
    if (!pathExists(drive)) GTEST_SKIP() << "no small drive mapped (the fixture needs root)";
    for (const std::wstring& name : namesIn(drive)) removeTestTree(drive + L"\\" + name);
    ULARGE_INTEGER free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"U:\\", &free, nullptr, nullptr));
    ASSERT_GT(free.QuadPart, 65536u);
    ASSERT_TRUE(writeWholeFile(drive + L"\\filler", std::string(free.QuadPart - 65536, 'f')));

    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        ProcessResult full = runCacheLauncher("cache_full", {L"exit", L"0"});
        EXPECT_EQ(full.exitCode, 2u) << describeResult(full);
        EXPECT_EQ(full.standardError, systemErrorReport("Error, couldn't unpack file to target path.", 112));
        EXPECT_EQ(namesIn(drive), std::vector<std::wstring>{L"filler"}) << "a failed fill left something";
    }
    ASSERT_TRUE(DeleteFileW((drive + L"\\filler").c_str()));
    ProcessResult filled = runCacheLauncher("cache_full", {L"exit", L"3"});
    EXPECT_EQ(filled.exitCode, 3u) << describeResult(filled);
    std::wstring cache = reportedRunDirectory(filled.standardOutput);
    EXPECT_EQ(parentOf(cache), drive + L"\\e2e_cache_full");
    ProcessResult hit = runCacheLauncher("cache_full", {L"exit", L"4"});
    EXPECT_EQ(hit.exitCode, 4u) << describeResult(hit);
    EXPECT_EQ(reportedRunDirectory(hit.standardOutput), cache);
    removeTestTree(drive + L"\\e2e_cache_full");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
