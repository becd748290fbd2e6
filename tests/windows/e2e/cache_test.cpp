// The extraction cache, end to end: launchers packed with --cache start the
// probe from a directory named by their content, extract into it only when
// it is missing or differs from what they carry, and run the application in
// the launcher's own process once the directory is the published cache.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache_folders.h"
#include "cache_marks.h"
#include "file_tree.h"
#include "launcher_runs.h"
#include "probe_report.h"
#include "process_run.h"

namespace {

std::vector<std::wstring> sorted(std::vector<std::wstring> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The packed folder as the probe reports it from its directory.
std::vector<std::wstring> packedDigests(const char* folder = CACHE_APP_DIR) {
    return sorted(digestLinesBelow(windowsPathOfUnix(folder)));
}

// Every file below directory with its file id: an extraction gives new ids,
// a start from the cache leaves them.
std::map<std::wstring, unsigned long long> fileIdsBelow(const std::wstring& directory) {
    std::map<std::wstring, unsigned long long> ids;
    walkTree(directory, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
        HANDLE file = CreateFileW((directory + L"\\" + relative).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION information{};
        if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information)) {
            ids[relative] = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                            information.nFileIndexLow;
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    });
    return ids;
}

// Replaces the file or folder at path by a Unix symlink to a copy of it
// elsewhere; true when the listing shows a reparse point there. Wine cannot
// make a junction or a Windows symbolic link; it lists a Unix symlink to a
// folder as a reparse point.
std::wstring lastLinkedCopy;
bool replaceByLinkToCopy(const std::wstring& path, const std::wstring& name) {
    lastLinkedCopy = freshScratchDirectory(name) + L"\\copy";
    std::string link = unixPathOf(path), copy = unixPathOf(lastLinkedCopy);
    if (link.empty()) return false;
    std::wstring script = widenUtf8("cp -r '" + link + "' '" + copy + "' && rm -rf '" + link + "' && ln -s '" + copy +
                                    "' '" + link + "'");
    runProcess(commandLineOf({L"Z:\\bin\\sh", L"-c", script}));
    // Wine's process of a Unix program may end before the program does, and
    // gives no exit code to rely on: the listing says when the link is there.
    for (int attempt = 0; attempt < 500; ++attempt) {
        WIN32_FIND_DATAW entry;
        HANDLE listing = FindFirstFileW(path.c_str(), &entry);
        if (listing != INVALID_HANDLE_VALUE) {
            FindClose(listing);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
        }
        Sleep(10);
    }
    return false;
}

// The last write time of the file at path; zero when it cannot be read.
FILETIME lastWriteOf(const std::wstring& path) {
    FILETIME written{};
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return written;
    GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    return written;
}

// Writes bytes over the start of the file at path, in place (the same file,
// its size kept), and sets its last write time to written.
bool rewriteInPlace(const std::wstring& path, const std::string& bytes, FILETIME written) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD count = 0;
    bool done = WriteFile(file, bytes.data(), DWORD(bytes.size()), &count, nullptr) && count == bytes.size();
    done = SetFileTime(file, nullptr, nullptr, &written) && done;
    CloseHandle(file);
    return done;
}

// The file at path with one byte changed, its size and last write time kept:
// in place, or as another file of the same size and time renamed over it.
bool changeKeepingSizeAndTime(const std::wstring& path, bool inPlace) {
    std::string bytes = readWholeFile(path);
    FILETIME written = lastWriteOf(path);
    if (bytes.empty() || (written.dwLowDateTime == 0 && written.dwHighDateTime == 0)) return false;
    bytes[bytes.size() / 2] ^= 0x5a;
    if (inPlace) return rewriteInPlace(path, bytes, written);
    std::wstring other = path + L".new";
    if (!writeWholeFile(other, "") || !rewriteInPlace(other, bytes, written)) return false;
    return MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The first folder below directory.
std::wstring firstFolderBelow(const std::wstring& directory) {
    std::wstring folder;
    walkTree(directory, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        if (folder.empty() && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) folder = relative;
    });
    return folder;
}

TEST(ExtractionCache, TheFirstStartExtractsAndTheNextRunsFromTheSameFiles) {
    removeCacheRoot("cache_hits");
    ProcessResult first = runCacheLauncher("cache_hits", {L"digest"});
    ASSERT_EQ(first.exitCode, 0u) << describeResult(first);
    EXPECT_EQ(first.standardError, "");
    std::wstring cache = onlyCacheDirectory("cache_hits");
    ASSERT_NE(cache, L"") << "one cache directory, nothing beside it";
    EXPECT_EQ(reportedRunDirectory(first.standardOutput), cache);
    EXPECT_EQ(sorted(valuesOf(parseReport(first.standardOutput), "digest")), packedDigests());
    std::map<std::wstring, unsigned long long> ids = fileIdsBelow(cache);
    ASSERT_FALSE(ids.empty());

    // A hit: nothing is written, the application runs with its exit code
    // and its arguments, and the cache stays.
    for (int start = 0; start < 2; ++start) {
        ProcessResult later = runCacheLauncher("cache_hits", {L"exit", L"0x2a"});
        EXPECT_EQ(later.exitCode, 42u) << describeResult(later);
        EXPECT_EQ(later.standardError, "");
    }
    ProcessResult digest = runCacheLauncher("cache_hits", {L"digest"});
    EXPECT_EQ(sorted(valuesOf(parseReport(digest.standardOutput), "digest")), packedDigests());
    EXPECT_EQ(onlyCacheDirectory("cache_hits"), cache);
    EXPECT_EQ(fileIdsBelow(cache), ids) << "a hit extracted again";
}

// The first start after the fill leaves a listing record beside the cache;
// a record that is damaged, or another image's, is not trusted: the next
// start proves the contents instead (the files are the packed ones, so it
// runs from them without extracting) and writes the record anew.
TEST(ExtractionCache, AListingRecordThatDoesNotMatchIsReplacedAfterAProofOfTheContents) {
    removeCacheRoot("cache_records");
    std::wstring cache = filledCache("cache_records", "cache_records");
    ASSERT_NE(cache, L"");
    std::wstring record = cache + cacheRecordSuffix;
    std::string written = readWholeFile(record);
    ASSERT_FALSE(written.empty()) << "no record beside the cache";
    std::map<std::wstring, unsigned long long> ids = fileIdsBelow(cache);
    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;
    } records[] = {
        {"a byte of an entry changed", [](std::string r) { r[r.size() / 2] ^= 1; return r; }},
        {"the digest changed", [](std::string r) { r[r.size() - 1] ^= 1; return r; }},
        {"cut short", [](std::string r) { return r.substr(0, r.size() - 8); }},
        {"a byte more", [](std::string r) { return r + "x"; }},
        {"another image's data digest", [](std::string r) { r[8] ^= 1; return r; }},
        {"empty", [](std::string) { return std::string(); }},
    };
    for (const auto& damaged : records) {
        SCOPED_TRACE(damaged.name);
        ASSERT_TRUE(writeWholeFile(record, damaged.damage(written)));
        ProcessResult run = runCacheLauncher("cache_records", {L"digest"});
        EXPECT_EQ(run.exitCode, 0u) << describeResult(run);
        EXPECT_EQ(sorted(valuesOf(parseReport(run.standardOutput), "digest")), packedDigests());
        EXPECT_EQ(fileIdsBelow(cache), ids) << "extracted again";
        EXPECT_EQ(readWholeFile(record), written) << "the record was not written anew";
        EXPECT_EQ(onlyCacheDirectory("cache_records"), cache);
    }
    removeCacheRoot("cache_records");
}

// Every damage is found before the application starts: the next start
// extracts afresh, publishes the new directory under the cache's name and
// removes the damaged one, so the probe sees the packed files.
TEST(ExtractionCache, ADamagedCacheIsReplacedBeforeTheApplicationRuns) {
    struct Damage {
        const char* name;
        std::function<bool(const std::wstring& cache)> apply;
        // Wine cannot remove a link to a folder that holds something
        // (RemoveDirectoryW fails with 145, nothing behind it touched), so
        // a directory or link that holds one stays beside the cache; on
        // Windows the link itself goes.
        bool wineKeepsTheLink = false;
        // Wine's deletion of a link to a file deletes the file it points to
        // (and leaves the link); Windows deletes the link.
        bool wineDeletesTheLinkedFile = false;
    };
    const Damage damages[] = {
        {"a file deleted", [](const std::wstring& c) { return DeleteFileW((c + L"\\probe_dep.dll").c_str()) != 0; }},
        {"a file truncated",
         [](const std::wstring& c) {
             std::string bytes = readWholeFile(c + L"\\probe_dep.dll");
             return writeWholeFile(c + L"\\probe_dep.dll", bytes.substr(0, bytes.size() / 2));
         }},
        {"a file of the same size with other content",
         [](const std::wstring& c) {
             std::string bytes = readWholeFile(c + L"\\probe_dep.dll");
             bytes[bytes.size() / 2] ^= 0x5a;
             return writeWholeFile(c + L"\\probe_dep.dll", bytes);
         }},
        // The listing record sees these by the change time and the file id,
        // which a program cannot set back under Wine.
        {"a file rewritten in place, its size and last write time set back",
         [](const std::wstring& c) { return changeKeepingSizeAndTime(c + L"\\probe_dep.dll", true); }},
        {"a file replaced by another of the same size and last write time",
         [](const std::wstring& c) { return changeKeepingSizeAndTime(c + L"\\probe_dep.dll", false); }},
        // What a user does to have the contents checked: without a record
        // the next start proves every file's content.
        {"the listing record deleted, a file of the same size with other content",
         [](const std::wstring& c) {
             std::string bytes = readWholeFile(c + L"\\probe_dep.dll");
             bytes[bytes.size() / 2] ^= 0x5a;
             return DeleteFileW((c + cacheRecordSuffix).c_str()) != 0 && writeWholeFile(c + L"\\probe_dep.dll", bytes);
         }},
        {"a DLL planted at the top", [](const std::wstring& c) { return writeWholeFile(c + L"\\version.dll", "MZ"); }},
        {"a folder with a file added",
         [](const std::wstring& c) {
             return CreateDirectoryW((c + L"\\plugins").c_str(), nullptr) &&
                    writeWholeFile(c + L"\\plugins\\version.dll", "MZ");
         }},
        {"a DLL planted in a subfolder",
         [](const std::wstring& c) {
             std::wstring folder = firstFolderBelow(c);
             return !folder.empty() && writeWholeFile(c + L"\\" + folder + L"\\version.dll", "MZ");
         }},
        {"an empty directory added", [](const std::wstring& c) { return CreateDirectoryW((c + L"\\more").c_str(), nullptr) != 0; }},
        // Wine shows a link to a file as that file, in the listing and to
        // an open that asks for the link itself, but with the copy's file id
        // and times: the listing record sees another file, as Windows sees
        // the reparse point.
        {"a file replaced by a link",
         [](const std::wstring& c) {
             replaceByLinkToCopy(c + L"\\probe_dep.dll", L"cache_link_file");
             // Its listing never shows the link; the next start must not
             // find half a copy.
             Sleep(500);
             return true;
         },
         true, true},
        {"a subfolder replaced by a link",
         [](const std::wstring& c) {
             std::wstring folder = firstFolderBelow(c);
             return !folder.empty() && replaceByLinkToCopy(c + L"\\" + folder, L"cache_link_folder");
         },
         true},
        // Not renamed away: under Wine a rename of the link would move what
        // it points to. The start runs from a directory of its own instead.
        {"the whole cache replaced by a link to a copy",
         [](const std::wstring& c) { return replaceByLinkToCopy(c, L"cache_link_whole"); }, true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        removeCacheRoot("cache_damage");
        std::wstring cache = filledCache("cache_damage", "cache_damage");
        ASSERT_NE(cache, L"");
        ASSERT_TRUE(damage.apply(cache));
        ProcessResult repaired = runCacheLauncher("cache_damage", {L"digest"});
        EXPECT_EQ(repaired.exitCode, 0u) << describeResult(repaired);
        EXPECT_EQ(repaired.standardError, "");
        EXPECT_EQ(sorted(valuesOf(parseReport(repaired.standardOutput), "digest")), packedDigests());
        if (damage.wineKeepsTheLink) {
            // Whatever the link points to is untouched.
            if (!damage.wineDeletesTheLinkedFile) EXPECT_FALSE(digestLinesBelow(lastLinkedCopy).empty());
            EXPECT_LE(namesBesideRecords("cache_damage").size(), 2u);
            continue;
        }
        EXPECT_EQ(reportedRunDirectory(repaired.standardOutput), cache);
        EXPECT_EQ(onlyCacheDirectory("cache_damage"), cache) << "the damaged directory is gone, nothing beside the cache";
        EXPECT_EQ(GetFileAttributesW(cache.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    }
    removeCacheRoot("cache_damage");
}

// The process's id as the probe reports it.
std::wstring idText(unsigned long id) {
    return std::to_wstring(id);
}

// A start that runs from its cache, on a fresh miss and on a hit, is one
// process: the launcher calls the application's entry itself, with what a
// host run shows it; a start that the application makes of the same
// executable runs the packed files from the same directory.
TEST(ExtractionCache, AStartFromTheCacheRunsTheApplicationInItsOwnProcess) {
    removeCacheRoot("cache_held");
    std::wstring launcher = launcherPath("cache_held");
    std::wstring launcherFolder = launcher.substr(0, launcher.rfind(L'\\'));
    for (const char* start : {"a fresh miss", "a hit"}) {
        SCOPED_TRACE(start);
        StartedProcess started = startLauncher("cache_held", {L"env", L"two words"});
        ProcessResult result = finishProcess(started);
        ASSERT_EQ(result.exitCode, 0u) << describeResult(result);
        EXPECT_EQ(result.standardError, "");
        std::vector<ReportLine> report = parseReport(result.standardOutput);
        EXPECT_EQ(valuesOf(report, "pid"), std::vector<std::wstring>{idText(started.id)});
        EXPECT_EQ(valuesOf(report, "arg"), (std::vector<std::wstring>{launcher, L"env", L"two words"}));
        EXPECT_EQ(valuesOf(report, "env TARQEN_ONEFILE_PARENT"), std::vector<std::wstring>{idText(started.id)});
        EXPECT_EQ(valuesOf(report, "env TARQEN_ONEFILE_DIRECTORY"), std::vector<std::wstring>{launcherFolder});
        EXPECT_EQ(valuesOf(report, "env TARQEN_ORIGINAL_ARGV0"), std::vector<std::wstring>{launcher});
        EXPECT_EQ(valuesOf(report, "crtenv TARQEN_ONEFILE_DIRECTORY"), std::vector<std::wstring>{launcherFolder});
        EXPECT_EQ(reportedRunDirectory(result.standardOutput), onlyCacheDirectory("cache_held"));
    }
    std::wstring cache = onlyCacheDirectory("cache_held");
    ASSERT_NE(cache, L"");

    StartedProcess nesting = startLauncher("cache_held", {L"nested"});
    ProcessResult nested = finishProcess(nesting);
    ASSERT_EQ(nested.exitCode, 0u) << describeResult(nested);
    std::vector<ReportLine> report = parseReport(nested.standardOutput);
    std::vector<std::wstring> ids = valuesOf(report, "pid");
    ASSERT_EQ(ids.size(), 2u) << describeResult(nested);
    EXPECT_EQ(ids[0], idText(nesting.id));
    EXPECT_NE(ids[1], ids[0]);
    std::vector<std::wstring> dlls = valuesOf(report, "dll");
    ASSERT_EQ(dlls.size(), 2u);
    EXPECT_EQ(dlls[0], cache + L"\\probe.dll");
    EXPECT_EQ(dlls[1], dlls[0]) << "the nested start ran from another directory";
    EXPECT_EQ(onlyCacheDirectory("cache_held"), cache);
    removeCacheRoot("cache_held");
}

// The files of a cache are not held open while its application runs: what
// the application has not loaded can be changed (the next start finds the
// damage); the "in use" event keeps the directory from other starts'
// removal (AnUpdateRemovesTheOldVersionOnceNoStartUsesIt). A Ctrl+C then
// ends the one process as it ends an installed application that leaves the
// event to the system, and an application's own handler takes it first; a
// kill ends it as it ends any process, and the cache stays.
TEST(ExtractionCache, ARunningCacheStartHoldsNoFileAndEndsAtAConsoleEventAsAnInstalledApplication) {
    removeCacheRoot("cache_events");
    std::wstring cache = filledCache("cache_events", "cache_events");
    ASSERT_NE(cache, L"");
    StartedProcess running = startLauncher("cache_events", {L"sleep", L"120000"});
    HANDLE application = waitForApplication(running, 30000);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(GetProcessId(application), running.id) << "the application runs in a process of its own";
    CloseHandle(application);
    std::wstring data = cache + L"\\data\\one.txt";
    HANDLE writer = CreateFileW(data.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "held open: " << GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    ASSERT_TRUE(deliverConsoleEvent(running.process, CTRL_C_EVENT));
    ProcessResult ended = finishProcess(running, 60000);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0xC000013Au) << describeResult(ended);
    EXPECT_EQ(valuesOf(parseReport(ended.standardOutput), "woke"), std::vector<std::wstring>{});

    StartedProcess handling = startLauncher("cache_events", {L"console-exit"});
    ASSERT_FALSE(valuesOf(waitForReport(handling, "handler", 30000), "handler").empty());
    ASSERT_TRUE(deliverConsoleEvent(handling.process, CTRL_C_EVENT));
    ProcessResult handled = finishProcess(handling, 60000);
    EXPECT_EQ(handled.exitCode, 1u) << describeResult(handled);
    EXPECT_EQ(valuesOf(parseReport(handled.standardOutput), "ctrl"), std::vector<std::wstring>{L"0"});

    // A killed start is the killed application; its cache stays for the
    // next start, which runs from it.
    std::map<std::wstring, unsigned long long> ids = fileIdsBelow(cache);
    StartedProcess killed = startLauncher("cache_events", {L"sleep", L"120000"});
    ASSERT_NE(waitForApplication(killed, 30000), nullptr);
    ASSERT_TRUE(TerminateProcess(killed.process, 9));
    EXPECT_EQ(finishProcess(killed, 60000).exitCode, 9u);
    ProcessResult next = runCacheLauncher("cache_events", {L"exit", L"5"});
    EXPECT_EQ(next.exitCode, 5u) << describeResult(next);
    EXPECT_EQ(onlyCacheDirectory("cache_events"), cache);
    EXPECT_EQ(fileIdsBelow(cache), ids) << "extracted again after a kill";
    removeCacheRoot("cache_events");
}

// The per-run siblings (names ending in '~', the filling start's process id,
// '-' and 16 hex digits) seen in folder
// while watch runs, listed every few milliseconds: an extraction of the
// large folder keeps its sibling for far longer than that.
std::set<std::wstring> siblingsSeenDuring(const std::wstring& folder, const std::function<void()>& watch) {
    std::set<std::wstring> seen;
    std::atomic<bool> ended{false};
    std::thread lister([&] {
        while (!ended) {
            for (const std::wstring& name : namesIn(folder)) {
                if (isSiblingName(name)) seen.insert(name);
            }
            Sleep(2);
        }
    });
    watch();
    ended = true;
    lister.join();
    return seen;
}

// Twenty first starts at once, under the load of each other's starts, of a
// folder whose extraction lasts while they come: one of them extracts, the
// others wait for its directory and run from it.
TEST(ExtractionCache, TwentyFirstStartsAtOnceExtractOnce) {
    std::vector<std::wstring> large = packedDigests(LARGE_APP_DIR);
    removeCacheRoot("cache_crowd");
    ASSERT_TRUE(CreateDirectoryW(cacheRootOf("cache_crowd").c_str(), nullptr));
    std::vector<ProcessResult> results(20);
    std::set<std::wstring> siblings = siblingsSeenDuring(cacheRootOf("cache_crowd"), [&] {
        std::vector<StartedProcess> started;
        for (size_t i = 0; i < results.size(); ++i) started.push_back(startLauncher("cache_crowd", {L"digest"}));
        for (size_t i = 0; i < results.size(); ++i) results[i] = finishProcess(started[i]);
    });
    std::wstring cache = onlyCacheDirectory("cache_crowd");
    ASSERT_NE(cache, L"") << "one cache directory, nothing beside it";
    for (const ProcessResult& result : results) {
        EXPECT_EQ(result.exitCode, 0u) << describeResult(result);
        EXPECT_EQ(reportedRunDirectory(result.standardOutput), cache);
        EXPECT_EQ(sorted(valuesOf(parseReport(result.standardOutput), "digest")).size(), large.size());
    }
    EXPECT_EQ(siblings.size(), 1u) << "extracted more than once";
    ProcessResult next = runCacheLauncher("cache_crowd", {L"exit", L"3"});
    EXPECT_EQ(next.exitCode, 3u) << describeResult(next);
    EXPECT_EQ(onlyCacheDirectory("cache_crowd"), cache);
    removeCacheRoot("cache_crowd");
}

// An update: version 2 of the product publishes its own cache beside
// version 1's. A running start of version 1 keeps its directory; once it
// has ended, the next start of version 2 removes it, and what killed starts
// left beside the caches (their per-run siblings) goes too.
TEST(ExtractionCache, AnUpdateRemovesTheOldVersionOnceNoStartUsesIt) {
    removeCacheRoot("cache_update");
    std::wstring oldCache = filledCache("cache_update_v1", "cache_update");
    ASSERT_NE(oldCache, L"");
    // A start that was killed while it extracted: its sibling and the
    // fill's mark, which names a process id that no process has.
    std::wstring killed = oldCache + L"~4000000000-0000000000000001";
    ASSERT_TRUE(CreateDirectoryW(killed.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(killed + L"\\probe.dll", "MZ"));
    ASSERT_TRUE(writeFillMark(killed, L"e2e_cache_update", 4000000000, 1));

    // Runs until the test stops it, however slow the machine.
    StartedProcess running = startLauncher("cache_update_v1", {L"sleep", L"120000"});
    ASSERT_NE(waitForApplication(running, 30000), nullptr);
    ProcessResult update = runCacheLauncher("cache_update_v2", {L"digest"});
    EXPECT_EQ(update.exitCode, 0u) << describeResult(update);
    EXPECT_EQ(sorted(valuesOf(parseReport(update.standardOutput), "digest")), packedDigests());
    std::wstring newCache = reportedRunDirectory(update.standardOutput);
    EXPECT_NE(newCache, oldCache);
    EXPECT_TRUE(pathExists(oldCache + L"\\probe.dll")) << "removed while its start runs";
    EXPECT_FALSE(pathExists(killed)) << "a killed start's sibling stayed";
    ASSERT_TRUE(deliverConsoleEvent(running.process, CTRL_C_EVENT));
    ProcessResult ended = finishProcess(running, 60000);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_TRUE(pathExists(oldCache + L"\\probe.dll")) << "a stop removed the cache";

    ProcessResult next = runCacheLauncher("cache_update_v2", {L"exit", L"0"});
    EXPECT_EQ(next.exitCode, 0u) << describeResult(next);
    EXPECT_EQ(onlyCacheDirectory("cache_update"), newCache) << "only the new version's cache remains";
    removeCacheRoot("cache_update");
}

// A stop during a miss removes the start's per-run sibling and publishes
// nothing; a stop while the application runs from the cache leaves the
// cache, which the next start runs from without extracting.
TEST(ExtractionCache, AStopRemovesTheSiblingOfAMissButNeverThePublishedCache) {
    removeCacheRoot("cache_stop");
    StartedProcess missing = startLauncher("cache_stop", {L"exit", L"0"});
    std::wstring sibling;
    for (int attempt = 0; attempt < 2000 && sibling.empty(); ++attempt) {
        for (const std::wstring& name : namesIn(cacheRootOf("cache_stop"))) {
            if (isSiblingName(name)) sibling = cacheRootOf("cache_stop") + L"\\" + name;
        }
        if (sibling.empty()) Sleep(5);
    }
    ASSERT_FALSE(sibling.empty()) << "no extraction seen";
    ASSERT_TRUE(deliverConsoleEvent(missing.process, CTRL_C_EVENT));
    ProcessResult stopped = finishProcess(missing, 60000);
    EXPECT_FALSE(stopped.timedOut);
    // The system's handling (0 under Wine 8, 0xC000013A on Windows) or the
    // application's own code, had it ended within its grace.
    EXPECT_TRUE(stopped.exitCode == 0 || stopped.exitCode == 0xC000013A) << describeResult(stopped);
    std::vector<std::wstring> left = namesBesideRecords("cache_stop");
    EXPECT_FALSE(pathExists(sibling)) << "the stopped miss left its directory";
    // The extraction may have been published just before the event came.
    EXPECT_LE(left.size(), 1u);

    std::wstring cache = filledCache("cache_stop", "cache_stop");
    ASSERT_NE(cache, L"");
    std::map<std::wstring, unsigned long long> ids = fileIdsBelow(cache);
    StartedProcess hit = startLauncher("cache_stop", {L"sleep", L"20000"});
    ASSERT_NE(waitForApplication(hit, 60000), nullptr);
    ASSERT_TRUE(deliverConsoleEvent(hit.process, CTRL_C_EVENT));
    ProcessResult ended = finishProcess(hit, 60000);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(onlyCacheDirectory("cache_stop"), cache);
    EXPECT_EQ(fileIdsBelow(cache), ids) << "the stop touched the cache";
    removeCacheRoot("cache_stop");
}

}  // namespace
