// Robustness of the launcher under Wine, on real attached data (the bench
// application DLL first, then real PE files, one zstd stream made by the zstd
// command, the packer's digest record behind it): damaged data never runs,
// crashes, hangs or writes anything; many launches leave nothing behind;
// application faults end as specified. The counts are small here;
// ./tarqen bench raises them through the environment
// (TARQEN_ROBUSTNESS_MUTATIONS, TARQEN_SOAK_SEQUENTIAL, ...).
#include <stdio.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attached_data_format.h"
#include "file_tree.h"
#include "process_run.h"
#include "process_trees.h"
#include "watched_run.h"

namespace {

// The target spec of the robustness launchers puts every run below this
// folder, as run_<launcher process id>_<time>_<random>.
const std::wstring sandboxRoot = L"C:\\tarqen-robustness";
const std::wstring sandbox = sandboxRoot + L"\\Velmora";
// Generous: the suite runs many Wine programs at once.
const unsigned runTimeoutMilliseconds = 60000;
// What the fixture's application returns when a mutation left it runnable.
const uint32_t applicationCode = 42;

unsigned environmentNumber(const char* name, unsigned fallback) {
    const char* value = getenv(name);
    return value && *value ? static_cast<unsigned>(strtoul(value, nullptr, 10)) : fallback;
}

std::wstring environmentPath(const char* name, const char* fallbackUnixPath) {
    const char* value = getenv(name);
    if (value && *value) return widenUtf8(value);
    return windowsPathOfUnix(fallbackUnixPath);
}

uint64_t readLittleEndian(const std::string& bytes, size_t offset, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

void writeLittleEndian(std::string& bytes, size_t offset, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the fields of the unmutated data lie, so that mutations can aim.
struct EntryLayout {
    size_t offset;
    size_t nulOffset;
    uint64_t size;
};

struct Layout {
    uint64_t tableSize;
    uint64_t streamSize;
    size_t streamStart;
    std::vector<EntryLayout> entries;
};

Layout layoutOf(const std::string& data) {
    Layout layout;
    layout.tableSize = readLittleEndian(data, 0, 8);
    layout.streamSize = readLittleEndian(data, 8, 8);
    layout.streamStart = 16 + layout.tableSize;
    size_t cursor = 16;
    while (cursor < layout.streamStart) {
        EntryLayout entry{cursor, 0, readLittleEndian(data, cursor + 4, 8)};
        size_t unit = cursor + 12;
        while (readLittleEndian(data, unit, 2) != 0) unit += 2;
        entry.nulOffset = unit;
        layout.entries.push_back(entry);
        cursor = unit + 2;
    }
    return layout;
}

struct Mutation {
    std::string description;
    std::string data;
};

using Mutator = std::function<std::string(std::string&, const Layout&, std::mt19937_64&)>;

uint64_t pick(std::mt19937_64& random, std::initializer_list<uint64_t> values) {
    std::vector<uint64_t> list(values);
    return list[random() % list.size()];
}

std::string hex(uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The kinds of damage, each a small aimed change of the real data.
const std::vector<std::pair<const char*, Mutator>>& mutators() {
    static const std::vector<std::pair<const char*, Mutator>> kinds = {
        {"bit flip anywhere",
         [](std::string& data, const Layout&, std::mt19937_64& random) {
             size_t offset = random() % data.size();
             int bit = static_cast<int>(random() % 8);
             data[offset] = static_cast<char>(data[offset] ^ (1 << bit));
             return "offset " + std::to_string(offset) + " bit " + std::to_string(bit);
         }},
        {"bit flip in header or table",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t offset = random() % layout.streamStart;
             int bit = static_cast<int>(random() % 8);
             data[offset] = static_cast<char>(data[offset] ^ (1 << bit));
             return "offset " + std::to_string(offset) + " bit " + std::to_string(bit);
         }},
        {"header size field changed",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             bool table = random() % 2 == 0;
             uint64_t real = table ? layout.tableSize : layout.streamSize;
             uint64_t value = pick(random, {0, 1, real - 1, real + 1, real * 2, data.size() - 16, data.size() - 15,
                                            0x10000000, 0x10000001, ~0ull, random(), random() % 0x100000});
             writeLittleEndian(data, table ? 0 : 8, value, 8);
             return std::string(table ? "tableSize " : "streamSize ") + hex(value);
         }},
        {"entry size field changed",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t index = random() % layout.entries.size();
             uint64_t real = layout.entries[index].size;
             uint64_t value = pick(random, {0, real - 1, real + 1, real + 32768, real + 131072, real / 2,
                                            random() % 0x100000000ull, random(), ~0ull});
             writeLittleEndian(data, layout.entries[index].offset + 4, value, 8);
             return "entry " + std::to_string(index) + " size " + hex(value);
         }},
        {"name without NUL",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t index = random() % layout.entries.size();
             // The last entry's name then runs into the end of the table.
             if (random() % 3 == 0) index = layout.entries.size() - 1;
             uint64_t unit = pick(random, {'A', '\\', '.', 0x00FF, 0xD800, 0xFFFF});
             writeLittleEndian(data, layout.entries[index].nulOffset, unit, 2);
             return "entry " + std::to_string(index) + " NUL replaced by " + hex(unit);
         }},
        {"flags above 7",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t index = random() % layout.entries.size();
             uint64_t value = pick(random, {8, 9, 12, 15, 16, 0x80000000, 0xFFFFFFFF, 8 + random() % 0xFFFFFFF0});
             writeLittleEndian(data, layout.entries[index].offset, value, 4);
             return "entry " + std::to_string(index) + " flags " + hex(value);
         }},
        {"flags changed within 0 to 7",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t index = random() % layout.entries.size();
             uint64_t value = random() % 8;
             writeLittleEndian(data, layout.entries[index].offset, value, 4);
             return "entry " + std::to_string(index) + " flags " + hex(value);
         }},
        {"table bytes changed",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             std::string what;
             int count = 1 + static_cast<int>(random() % 4);
             for (int i = 0; i < count; ++i) {
                 size_t offset = 16 + random() % layout.tableSize;
                 data[offset] = static_cast<char>(random());
                 what += (i ? "," : "offsets ") + std::to_string(offset);
             }
             return what;
         }},
        {"stream bytes changed",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             std::string what;
             int count = 1 + static_cast<int>(random() % 16);
             for (int i = 0; i < count; ++i) {
                 size_t offset = layout.streamStart + random() % layout.streamSize;
                 data[offset] = static_cast<char>(random());
                 what += (i ? "," : "offsets ") + std::to_string(offset);
             }
             return what;
         }},
        {"digest record bytes changed",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t start = layout.streamStart + layout.streamSize;
             size_t offset = start + random() % (data.size() - start);
             data[offset] = static_cast<char>(data[offset] ^ (1 + random() % 255));
             return "offset " + std::to_string(offset);
         }},
        {"stream run zeroed",
         [](std::string& data, const Layout& layout, std::mt19937_64& random) {
             size_t length = 1 + random() % 512;
             size_t offset = layout.streamStart + random() % (layout.streamSize - length);
             std::fill(data.begin() + offset, data.begin() + offset + length, '\0');
             return std::to_string(length) + " bytes at " + std::to_string(offset);
         }},
    };
    return kinds;
}

// Mutation number index of a run with the given seed: the same pair gives
// the same mutation on every machine.
Mutation mutationOf(const std::string& original, const Layout& layout, uint64_t seed, unsigned index) {
    const auto& kinds = mutators();
    std::mt19937_64 random(seed * 1000003u + index);
    const auto& kind = kinds[index % kinds.size()];
    Mutation mutation{std::string(kind.first) + ": ", original};
    mutation.description += kind.second(mutation.data, layout, random);
    return mutation;
}

void removeTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const std::wstring& name : namesIn(path)) removeTree(path + L"\\" + name);
        RemoveDirectoryW(path.c_str());
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

// Every path below directory, its units in hex where they are not plain
// ASCII: what a fault left behind, for the report.
std::string listingOf(const std::wstring& directory) {
    std::string text;
    for (const std::wstring& name : namesIn(directory)) {
        std::wstring path = directory + L"\\" + name;
        text += " ";
        for (wchar_t unit : name) {
            if (unit >= 0x20 && unit < 0x7F) text += static_cast<char>(unit);
            else text += "<" + std::to_string(static_cast<unsigned>(unit)) + ">";
        }
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            text += " {" + listingOf(path) + " }";
    }
    return text;
}

// The target directories that this run's launcher made: named for its
// process id, and created while it ran. Once a launcher has ended, Wine soon
// gives its id to the launcher of another worker, whose directory of the same
// prefix is that run's, still in use.
std::vector<std::wstring> runDirectoriesOf(const std::wstring& parent, const WatchedRun& run) {
    std::wstring prefix = L"run_" + std::to_wstring(run.processId) + L"_";
    std::vector<std::wstring> found;
    for (const std::wstring& name : namesIn(parent)) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::wstring path = parent + L"\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
        uint64_t created = (uint64_t(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
        if (run.exitTime == 0 || (created >= run.creationTime && created <= run.exitTime)) found.push_back(path);
    }
    return found;
}

// Anything in the sandbox that is no target directory was written outside.
std::string writtenOutsideTargets() {
    std::string outside;
    for (const std::wstring& name : namesIn(sandboxRoot))
        if (name != L"Velmora") outside += " " + narrowUtf8(sandboxRoot + L"\\" + name);
    for (const std::wstring& name : namesIn(sandbox))
        if (name.compare(0, 4, L"run_") != 0) outside += " " + narrowUtf8(sandbox + L"\\" + name);
    return outside;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One line of the system error form: "<message> ([Error <n>] <text>)".
bool isSystemErrorLine(const std::string& text, const std::string& message) {
    std::string head = message + " ([Error ";
    if (!startsWith(text, head) || !endsWith(text, ")\r\n")) return false;
    size_t digits = head.size();
    while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    return digits > head.size() && text.compare(digits, 2, "] ") == 0 &&
           text.find("\r\n") == text.size() - 2;
}

const char wineCrashReport[] = "Unhandled exception: ";

enum class Outcome { reportedFailure, abort, applicationRan, applicationFailed, applicationCrashed, applicationHung, fault };

const char* nameOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::reportedFailure: return "reported failure, exit code 2";
    case Outcome::abort: return "abort, exit code 3";
    case Outcome::applicationRan: return "application ran (the damage was harmless)";
    case Outcome::applicationFailed: return "application failed, its code passed on";
    // The application DLL that the mutation damaged faulted in the child:
    // that is the "Unhandled page fault ... starting debugger" that Wine
    // prints on its own standard error. A fault of the launcher itself is a
    // FAULT (the launcher runs under this test's debugger).
    case Outcome::applicationCrashed: return "application crashed, exception passed on";
    case Outcome::applicationHung: return "application hung, ended from outside";
    default: return "FAULT";
    }
}

struct Verdict {
    Outcome outcome;
    std::string why;
    // The run left a target directory: it wrote files before it failed.
    bool directoryLeft = false;
};

// The launcher's part of a run ended in one of the ways the launcher
// specifies, and left nothing but (at most) its own target directory.
Verdict judge(const WatchedRun& run, bool directoryLeft) {
    auto fault = [&](const std::string& why) {
        return Verdict{Outcome::fault, why + " (exit code " + hex(run.exitCode) + ", stdout '" + run.standardOutput +
                                           "', stderr '" + run.standardError + "')"};
    };
    if (run.timedOut) return fault(run.childEndedFromOutside ? "hang after its child was ended" : "hang");
    if (run.crashed) return fault("launcher crashed with exception " + hex(run.exceptionCode));
    const std::string& out = run.standardOutput;
    const std::string& err = run.standardError;
    if (run.exitCode == 2) {
        static const char* plain[] = {"Error, couldn't find attached data header.", "Error, couldn't allocate memory.",
                                      "Error, couldn't decode attached data.", "Error, DLL entry point not found."};
        for (const char* message : plain)
            if (out == std::string(message) + "\r\n" && err.empty()) return {Outcome::reportedFailure, message};
        if (out.empty()) {
            // A damaged name may hold units that no code page can print (a
            // lone surrogate, for one): they come out as '?', the line whole.
            if (startsWith(err, "Error, failed to open '") && endsWith(err, "' for writing.\r\n") &&
                err.find("\r\n") == err.size() - 2)
                return {Outcome::reportedFailure, "Error, failed to open '...' for writing."};
            for (const char* message : {"Error, couldn't unpack file to target path.", "Error, load DLL.",
                                        "Error, couldn't launch child"})
                if (isSystemErrorLine(err, message)) return {Outcome::reportedFailure, message};
        }
        return fault("exit code 2 without one of the messages");
    }
    if (run.exitCode == 3) {
        if (out.empty() && err.find("Error, ") == std::string::npos) return {Outcome::abort, "abort"};
        return fault("exit code 3 with output");
    }
    // Wine's debugger reports a crash of the child (the application) on the
    // standard output that the child inherited, and its end when the child is
    // ended from outside; Windows shows nothing. The launcher's own lines all
    // begin with "Error, ".
    bool debuggerText = (startsWith(out, wineCrashReport) || run.childEndedFromOutside) &&
                        out.find("Error, ") == std::string::npos && err.empty();
    if ((!out.empty() || !err.empty()) && !debuggerText) return fault("output without a reported failure");
    if (directoryLeft) return fault("target directory left after an orderly end");
    // The launcher ended in order (its directory is gone): the code is the
    // child's. The application's own code, or the fault of an application DLL
    // whose bytes the mutation changed.
    // The launcher waits for its child without a time limit; an application
    // DLL that the mutation left loadable but broken may never return. Ended
    // from outside, its code must come back through the launcher.
    if (run.childEndedFromOutside) {
        if (run.exitCode == childEndCode) return {Outcome::applicationHung, "child ended from outside"};
        return fault("child ended from outside, but the launcher ended otherwise");
    }
    if (run.exitCode == applicationCode && out.empty()) return {Outcome::applicationRan, "exit code 42"};
    if ((run.exitCode & 0xF0000000u) == 0xC0000000u) return {Outcome::applicationCrashed, "exception " + hex(run.exitCode)};
    return {Outcome::applicationFailed, "exit code " + hex(run.exitCode)};
}

// A mutated application DLL may crash. The error mode passes to the launcher
// and from it to its child, so that the system ends a crashing process
// without its error report. (Wine 8 starts its debugger all the same, which
// at times hangs: such a child is ended from outside, see runWatched.)
const UINT crashHandling = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

std::wstring scratch() {
    static const std::wstring directory = freshScratchDirectory(L"robustness");
    return directory;
}

// Runs one launcher image and judges it; the run's directory is removed
// afterwards so that the next run starts clean.
Verdict runAndJudge(const std::wstring& launcher) {
    WatchedRun run = runWatched(commandLineOf({launcher, L"exit", std::to_wstring(applicationCode)}), scratch(),
                                runTimeoutMilliseconds);
    std::vector<std::wstring> left = runDirectoriesOf(sandbox, run);
    Verdict verdict = judge(run, !left.empty());
    verdict.directoryLeft = !left.empty();
    if (verdict.outcome != Outcome::fault) {
        std::string outside = writtenOutsideTargets();
        if (!outside.empty()) verdict = {Outcome::fault, "written outside the target directory:" + outside};
    }
    if (verdict.outcome == Outcome::fault)
        for (const std::wstring& directory : left) verdict.why += "; left:" + listingOf(directory);
    for (const std::wstring& directory : left) removeTree(directory);
    return verdict;
}

struct Fixture {
    std::string data;
    Layout layout;
    std::string image;
    size_t dataOffset;
};

// The base launcher's image and where its attached data lies in it: a
// mutation of the same length is patched in there, which gives the image that
// a link of the mutated data gives (checked below).
const Fixture& fixture() {
    static Fixture loaded = [] {
        Fixture f;
        f.data = readWholeFile(environmentPath("TARQEN_ROBUSTNESS_DATA", ROBUST_DATA));
        f.image = readWholeFile(environmentPath("TARQEN_ROBUSTNESS_BASE", ROBUST_BASE));
        f.layout = layoutOf(f.data);
        f.dataOffset = std::search(f.image.begin(), f.image.end(),
                                   std::boyer_moore_horspool_searcher(f.data.begin(), f.data.end())) -
                       f.image.begin();
        return f;
    }();
    return loaded;
}

// Offset of the image checksum in the optional header: the linker sets it, so
// a patched image gets it recomputed.
size_t checksumOffset(const std::string& image) {
    return static_cast<size_t>(readLittleEndian(image, 0x3C, 4)) + 24 + 64;
}

// The image checksum: 16-bit words summed with their carries folded back,
// the checksum field counted as zero, plus the file's length.
uint32_t imageChecksum(const std::string& image) {
    size_t skip = checksumOffset(image);
    uint64_t sum = 0;
    for (size_t offset = 0; offset < image.size(); offset += 2) {
        if (offset == skip || offset == skip + 2) continue;
        uint64_t word = static_cast<unsigned char>(image[offset]);
        if (offset + 1 < image.size()) word |= static_cast<uint64_t>(static_cast<unsigned char>(image[offset + 1])) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

std::string patchedImage(const std::string& mutatedData) {
    const Fixture& f = fixture();
    std::string image = f.image;
    std::copy(mutatedData.begin(), mutatedData.end(), image.begin() + f.dataOffset);
    if (readLittleEndian(f.image, checksumOffset(f.image), 4) != 0)
        writeLittleEndian(image, checksumOffset(image), imageChecksum(image), 4);
    return image;
}

TEST(Mutations, FixtureIsRealAttachedDataInsideTheLauncher) {
    const Fixture& f = fixture();
    ASSERT_GT(f.data.size(), 100000u);
    ASSERT_LT(f.dataOffset, f.image.size());
    EXPECT_EQ(f.image.find(f.data, f.dataOffset + 1), std::string::npos) << "the data must lie once in the image";
    EXPECT_GT(f.layout.entries.size(), 3u);
    // The digest record fills what follows the stream.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(f.data.data());
    DigestRecord record;
    ASSERT_EQ(parseDigestRecord(bytes, f.data.size(), {f.layout.tableSize, f.layout.streamSize}, record),
              payloadFaultNone);
    EXPECT_TRUE(record.present);
    EXPECT_EQ(record.entryCount, f.layout.entries.size());
    EXPECT_EQ(checkDataDigest(bytes, record), payloadFaultNone);
    // The unmutated launcher runs the application.
    Verdict verdict = runAndJudge(environmentPath("TARQEN_ROBUSTNESS_BASE", ROBUST_BASE));
    EXPECT_EQ(verdict.outcome, Outcome::applicationRan) << verdict.why;
}

TEST(Mutations, PatchedImageEqualsTheLinkOfTheMutatedData) {
    if (getenv("TARQEN_ROBUSTNESS_BASE"))
        GTEST_SKIP() << "another base image: ./tarqen bench links samples of the patched data again";
    std::string mutated = fixture().data;
    writeLittleEndian(mutated, 16, 9, 4);
    std::string linked = readWholeFile(windowsPathOfUnix(ROBUST_FLAGS9));
    ASSERT_FALSE(linked.empty());
    EXPECT_TRUE(patchedImage(mutated) == linked);
}

// Runs count jobs on a few threads; each job is one launcher run.
void onWorkers(unsigned count, const std::function<void(unsigned)>& job) {
    unsigned workers = std::max(1u, environmentNumber("TARQEN_ROBUSTNESS_WORKERS", 6));
    std::atomic<unsigned> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (unsigned index = next++; index < count; index = next++) job(index);
        });
    for (std::thread& thread : threads) thread.join();
}

struct Tally {
    std::mutex lock;
    std::map<std::string, std::map<std::string, unsigned>> byKind;
    std::vector<std::string> faults;

    void add(const std::string& kind, const Verdict& verdict, const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        ++byKind[kind][nameOf(verdict.outcome)];
        if (verdict.outcome == Outcome::fault) faults.push_back(what + ": " + verdict.why);
    }

    void print(const char* title) {
        printf("%s\n", title);
        for (const auto& [kind, outcomes] : byKind)
            for (const auto& [outcome, count] : outcomes) printf("  %-34s %-44s %u\n", kind.c_str(), outcome.c_str(), count);
        fflush(stdout);
    }
};

const char headerMessage[] = "Error, couldn't find attached data header.";

// What every damaged image must end with: the data digest differs (or the
// header is refused before it), so the start writes nothing and runs
// nothing.
bool refusedBeforeAnyWrite(const Verdict& verdict) {
    return verdict.outcome == Outcome::reportedFailure && verdict.why == headerMessage && !verdict.directoryLeft;
}

bool isApplicationOutcome(Outcome outcome) {
    return outcome == Outcome::applicationRan || outcome == Outcome::applicationFailed ||
           outcome == Outcome::applicationCrashed || outcome == Outcome::applicationHung;
}

// Tallied once more across the kinds, for ./tarqen bench: every mutation
// that changed a byte, and those of them that wrote files.
const char damagedImageKind[] = "damaged image";
const char damagedImageWroteKind[] = "damaged image, files written";

TEST(Mutations, MutatedAttachedDataEndsAsSpecified) {
    const Fixture& f = fixture();
    unsigned count = environmentNumber("TARQEN_ROBUSTNESS_MUTATIONS", 300);
    uint64_t seed = environmentNumber("TARQEN_ROBUSTNESS_SEED", 1);
    const char* dump = getenv("TARQEN_ROBUSTNESS_DUMP");
    Tally tally;
    onWorkers(count, [&](unsigned index) {
        Mutation mutation = mutationOf(f.data, f.layout, seed, index);
        std::wstring image = scratch() + L"\\mutation-" + std::to_wstring(index) + L".exe";
        ASSERT_TRUE(writeWholeFile(image, patchedImage(mutation.data)));
        Verdict verdict = runAndJudge(image);
        if (dump && *dump && index < 16) {
            // For ./tarqen bench: the data and the patched image, to compare
            // with an image that the packer links around the same data.
            std::wstring base = widenUtf8(dump) + L"\\mutation-" + std::to_wstring(index);
            writeWholeFile(base + L".bin", mutation.data);
            CopyFileW(image.c_str(), (base + L".exe").c_str(), FALSE);
        }
        DeleteFileW(image.c_str());
        std::string kind = mutation.description.substr(0, mutation.description.find(':'));
        std::string what = "mutation " + std::to_string(index) + " (" + mutation.description + ")";
        tally.add(kind, verdict, what);
        // A mutation may leave the bytes as they were (flags set to their
        // own value): only a changed image must be refused.
        if (mutation.data != f.data) {
            tally.add(damagedImageKind, verdict, what);
            if (verdict.directoryLeft) tally.add(damagedImageWroteKind, verdict, what);
            if (!refusedBeforeAnyWrite(verdict)) {
                std::lock_guard<std::mutex> hold(tally.lock);
                tally.faults.push_back(what + ": a damaged image was not refused before its first write (" +
                                       nameOf(verdict.outcome) + ": " + verdict.why +
                                       (verdict.directoryLeft ? ", files written" : "") + ")");
            }
        }
    });
    tally.print(("mutations: " + std::to_string(count) + ", seed " + std::to_string(seed)).c_str());
    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
}

// One byte of a file's compressed bytes changed, in the middle of the
// stream: the data digest differs, so the launcher reports the header
// message before it writes anything and never starts the application.
TEST(Mutations, DamagedStreamByteNeverRunsTheApplication) {
    const Fixture& f = fixture();
    std::string mutated = f.data;
    size_t middle = f.layout.streamStart + f.layout.streamSize / 2;
    for (int bit : {0, 5}) {
        SCOPED_TRACE(bit);
        mutated[middle] = static_cast<char>(f.data[middle] ^ (1 << bit));
        std::wstring image = scratch() + L"\\damaged-byte.exe";
        ASSERT_TRUE(writeWholeFile(image, patchedImage(mutated)));
        Verdict verdict = runAndJudge(image);
        DeleteFileW(image.c_str());
        EXPECT_TRUE(refusedBeforeAnyWrite(verdict)) << nameOf(verdict.outcome) << ": " << verdict.why;
    }
}

// The data digest made to match damaged data, the files' digests left as
// packed: what a crafted image looks like, for the checks behind the data
// digest (the stream's end, the host run's proof of its directory).
std::string withMatchingDataDigest(std::string data) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    PayloadHeader header;
    DigestRecord record;
    if (parsePayloadHeader(bytes, data.size(), header) != payloadFaultNone ||
        parseDigestRecord(bytes, data.size(), header, record) != payloadFaultNone || !record.present) {
        ADD_FAILURE() << "the damaged data has no digest record to renew";
        return data;
    }
    unsigned char digest[digestBytes];
    storeDigest(digest, digestOfBytes(bytes, static_cast<size_t>(record.coveredBytes)));
    std::copy(digest, digest + digestBytes, data.begin() + record.coveredBytes);
    return data;
}

// The first entry after the application DLL whose size is above bytes.
size_t entryLargerThan(const Layout& layout, uint64_t bytes) {
    for (size_t i = 1; i + 1 < layout.entries.size(); ++i)
        if (layout.entries[i].size > bytes && layout.entries[i + 1].size > bytes) return i;
    ADD_FAILURE() << "the fixture has no two neighbouring entries above " << bytes << " bytes";
    return 1;
}

std::string oneByteShort(std::string data, const Layout& layout) {
    const EntryLayout& entry = layout.entries[entryLargerThan(layout, 1)];
    writeLittleEndian(data, entry.offset + 4, entry.size - 1, 8);
    return data;
}

// Two neighbouring sizes moved by 600 bytes, their sum kept: the stream
// still fills the table exactly, every byte lands in the wrong file.
std::string sizesMoved(std::string data, const Layout& layout) {
    size_t index = entryLargerThan(layout, 600);
    writeLittleEndian(data, layout.entries[index].offset + 4, layout.entries[index].size - 600, 8);
    writeLittleEndian(data, layout.entries[index + 1].offset + 4, layout.entries[index + 1].size + 600, 8);
    return data;
}

// The last entry's file renamed, its first letter two on ("a.txt" becomes
// "c.txt"): a name the launcher would write as it is.
std::string renamed(std::string data, const Layout& layout) {
    const EntryLayout& last = layout.entries.back();
    size_t unit = last.nulOffset;
    while (unit > last.offset + 12 && readLittleEndian(data, unit - 2, 2) != '\\') unit -= 2;
    writeLittleEndian(data, unit, readLittleEndian(data, unit, 2) + 2, 2);
    return data;
}

// Damaged attached data never runs the application. As packed, the data
// digest refuses every damage before anything is written, the header and
// the table included. With the data digest made to match, the checks behind
// it hold: a stream that holds a byte more than the table ends the
// extraction with the decode message, files moved between entries end the
// host run with the header message. A table that covers only the DLL of a
// frame 256 MiB larger is refused at the DLL's end without decoding the
// rest. And a few hundred random changes of header and table bytes.
TEST(Damage, NoDamagedImageRunsTheApplication) {
    const Fixture& f = fixture();
    const std::string decodeMessage = "Error, couldn't decode attached data.";
    struct Case {
        std::string what;
        std::wstring image;  // a launcher of its own; else data patched into the base
        std::string data;
        std::string message;
        bool writes;
    };
    std::vector<Case> cases = {
        {"an entry one byte short", L"", oneByteShort(f.data, f.layout), headerMessage, false},
        {"two sizes moved by 600 bytes, their sum kept", L"", sizesMoved(f.data, f.layout), headerMessage, false},
        {"a file renamed", L"", renamed(f.data, f.layout), headerMessage, false},
        {"an entry one byte short, data digest matching", L"", withMatchingDataDigest(oneByteShort(f.data, f.layout)),
         decodeMessage, true},
        {"two sizes moved, data digest matching", L"", withMatchingDataDigest(sizesMoved(f.data, f.layout)),
         headerMessage, false},
        {"the DLL's entry alone over a frame 256 MiB larger", windowsPathOfUnix(ROBUST_SURPLUS), "", decodeMessage,
         true},
    };
    std::mt19937_64 random(22);
    for (int i = 0; i < 240; ++i) {
        std::string data = f.data;
        std::string offsets;
        while (data == f.data) {
            for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
                size_t offset = random() % f.layout.streamStart;
                data[offset] = static_cast<char>(random());
                offsets += " " + std::to_string(offset);
            }
        }
        cases.push_back({"header and table bytes changed at" + offsets, L"", data, headerMessage, false});
    }
    std::mutex lock;
    std::vector<std::string> failures;
    onWorkers(static_cast<unsigned>(cases.size()), [&](unsigned index) {
        const Case& c = cases[index];
        std::wstring image = c.image;
        if (image.empty()) {
            image = scratch() + L"\\damage-" + std::to_wstring(index) + L".exe";
            if (!writeWholeFile(image, patchedImage(c.data))) return;
        }
        Verdict verdict = runAndJudge(image);
        if (c.image.empty()) DeleteFileW(image.c_str());
        bool expected = verdict.outcome == Outcome::reportedFailure && verdict.why == c.message &&
                        (c.writes || !verdict.directoryLeft);
        if (!expected) {
            std::lock_guard<std::mutex> hold(lock);
            failures.push_back(c.what + ": " + nameOf(verdict.outcome) + ": " + verdict.why +
                               (verdict.directoryLeft ? " (files written)" : "") + ", expected " + c.message);
        }
    });
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// Attached data cut short cannot be patched into the base image (the length is
// part of the image): each cut is a launcher linked around it.
TEST(Mutations, TruncatedAttachedDataEndsAsSpecified) {
    std::wstring directory = environmentPath("TARQEN_ROBUSTNESS_LINKED", ROBUST_LAUNCHERS);
    std::vector<std::wstring> launchers;
    for (const std::wstring& name : namesIn(directory))
        if (name.find(L"cut_") != std::wstring::npos && endsWith(narrowUtf8(name), ".exe"))
            launchers.push_back(directory + L"\\" + name);
    ASSERT_GE(launchers.size(), 13u);
    Tally tally;
    onWorkers(static_cast<unsigned>(launchers.size()), [&](unsigned index) {
        Verdict verdict = runAndJudge(launchers[index]);
        tally.add("truncation", verdict, narrowUtf8(launchers[index]));
        // Nothing that was cut short can run the application to its end.
        if (verdict.outcome == Outcome::applicationRan && launchers[index].find(L"cut_00") != std::wstring::npos)
            ADD_FAILURE() << "an empty attached data ran the application";
    });
    tally.print(("truncations: " + std::to_string(launchers.size())).c_str());
    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
}

DWORD handleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

struct LaunchResult {
    WatchedRun run;
    bool directoryLeft;
    // The launcher's processes still running after it ended, by image name.
    std::string childrenLeft;
};

LaunchResult launchOnce(const std::vector<std::wstring>& arguments, std::atomic<uint32_t>* started = nullptr) {
    std::vector<std::wstring> line = {environmentPath("TARQEN_ROBUSTNESS_BASE", ROBUST_BASE)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    LaunchResult result;
    result.run = runWatched(commandLineOf(line), scratch(), runTimeoutMilliseconds, started);
    std::vector<std::wstring> left = runDirectoriesOf(sandbox, result.run);
    result.directoryLeft = !left.empty();
    for (const auto& [id, image] : childrenOf(result.run.processId, result.run.creationTime, result.run.exitTime))
        result.childrenLeft += " " + narrowUtf8(image) + " (" + std::to_string(id) + ")";
    for (const std::wstring& directory : left) removeTree(directory);
    return result;
}

void expectCleanEnd(const LaunchResult& result, uint32_t code, const std::string& what) {
    EXPECT_FALSE(result.run.timedOut) << what;
    EXPECT_FALSE(result.run.crashed) << what;
    EXPECT_EQ(result.run.exitCode, code) << what;
    EXPECT_EQ(result.run.standardOutput, "") << what;
    EXPECT_EQ(result.run.standardError, "") << what;
    EXPECT_FALSE(result.directoryLeft) << what << ": target directory left";
    EXPECT_EQ(result.childrenLeft, "") << what << ": a process of the launcher still runs";
}

TEST(Soak, LaunchesInARowAndAtOnceLeaveNothingBehind) {
    unsigned inARow = environmentNumber("TARQEN_SOAK_SEQUENTIAL", 25);
    unsigned atOnce = environmentNumber("TARQEN_SOAK_CONCURRENT", 10);
    // The first launch opens what a launch needs once (the scratch files, the
    // runtime's own state); growth is measured from there.
    expectCleanEnd(launchOnce({L"exit", L"7"}), 7, "first launch");
    DWORD handlesAfterFirst = handleCount();
    for (unsigned i = 1; i < inARow; ++i) expectCleanEnd(launchOnce({L"exit", L"7"}), 7, "launch " + std::to_string(i));
    DWORD handlesAfterRow = handleCount();
    EXPECT_LE(handlesAfterRow, handlesAfterFirst + 2) << "handles grow with every launch";

    std::vector<LaunchResult> results(atOnce);
    ProcessTreeReservation together(atOnce);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < atOnce; ++i)
        threads.emplace_back([&, i] { results[i] = launchOnce({L"exit", std::to_wstring(10 + i)}); });
    for (std::thread& thread : threads) thread.join();
    std::set<uint32_t> processIds;
    for (unsigned i = 0; i < atOnce; ++i) {
        expectCleanEnd(results[i], 10 + i, "concurrent launch " + std::to_string(i));
        processIds.insert(results[i].run.processId);
    }
    EXPECT_EQ(processIds.size(), atOnce);
    EXPECT_LE(handleCount(), handlesAfterRow + 2);
    EXPECT_EQ(writtenOutsideTargets(), "");
}

TEST(Faults, CrashingApplicationEndsWithItsCodeAndNoDirectory) {
    LaunchResult result = launchOnce({L"crash"});
    // Wine's debugger reports the application's crash on the standard output
    // that the child inherited; the launcher itself adds nothing.
    bool debuggerText = startsWith(result.run.standardOutput, wineCrashReport) || result.run.childEndedFromOutside;
    if (debuggerText && result.run.standardOutput.find("Error, ") == std::string::npos)
        result.run.standardOutput.clear();
    // At times Wine's debugger hangs over the crashed child; ended from
    // outside, the child's code must still come back through the launcher.
    expectCleanEnd(result, result.run.childEndedFromOutside ? childEndCode : 0xC0000005u, "crash");
}

TEST(Faults, ApplicationTerminatedFromOutsideEndsWithThatCode) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> launcher{0};
    std::atomic<bool> killed{false};
    uint64_t launcherCreated = 0;
    // Only this launcher's child: other test programs run launchers of the
    // same image at the same time. And only once it runs the application: a
    // child ended while the launcher still creates it is a failed creation
    // ("Error, couldn't launch child"), another ending than this one.
    std::thread killer([&] {
        while (!done && !killed) {
            Sleep(50);
            if (launcher == 0) continue;
            if (launcherCreated == 0) launcherCreated = creationTimeOf(launcher);
            for (const auto& [child, image] : childrenOf(launcher, launcherCreated)) {
                if (!hasLoadedModule(child, L"bench_app.dll")) continue;
                HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child);
                if (process && TerminateProcess(process, 77)) killed = true;
                if (process) CloseHandle(process);
            }
        }
    });
    LaunchResult result = launchOnce({L"sleep", L"30000"}, &launcher);
    done = true;
    killer.join();
    EXPECT_TRUE(killed.load());
    expectCleanEnd(result, 77, "terminated");
}

TEST(Faults, FileHeldOpenBrieflyAtTheEndIsRemovedByALaterTry) {
    expectCleanEnd(launchOnce({L"hold", L"700"}), 0, "held 0.7 s");
}

// The tries are 20 pauses of 100 ms and the walks between them; a walk takes
// much longer on a loaded machine, so the file is held well beyond the tries.
TEST(Faults, FileHeldOpenBeyondTheTriesLeavesTheDirectoryAndTheCode) {
    const DWORD heldMilliseconds = 15000;
    ULONGLONG started = GetTickCount64();
    LaunchResult result = launchOnce({L"hold", std::to_wstring(heldMilliseconds)});
    EXPECT_FALSE(result.run.crashed);
    EXPECT_EQ(result.run.exitCode, 0u);
    EXPECT_EQ(result.run.standardOutput, "");
    EXPECT_EQ(result.run.standardError, "");
    EXPECT_TRUE(result.directoryLeft) << "the held file cannot go, so its directory stays";
    // The holder (a host run that has the application DLL loaded too) ends
    // by itself; then what it held can go.
    ULONGLONG passed = GetTickCount64() - started;
    Sleep(passed < heldMilliseconds ? DWORD(heldMilliseconds - passed) + 3000 : 3000);
    for (const std::wstring& directory : runDirectoriesOf(sandbox, result.run)) removeTree(directory);
}

std::string expectedOpenFailurePrefix(const std::wstring& parent, uint32_t processId) {
    return "Error, failed to open '" + narrowUtf8(parent) + "\\run_" + std::to_string(processId) + "_";
}

TEST(Faults, FullTargetDriveReportsTheWriteAndKeepsTheFiles) {
    const std::wstring drive = L"U:";
    if (!pathExists(drive + L"\\tarqen-fault-mount")) GTEST_SKIP() << "no full drive prepared (./tarqen bench does)";
    WatchedRun run = runWatched(commandLineOf({windowsPathOfUnix(ROBUST_FULL_DRIVE), L"exit", L"0"}), scratch(),
                                runTimeoutMilliseconds);
    std::vector<std::wstring> left = runDirectoriesOf(drive, run);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(isSystemErrorLine(run.standardError, "Error, couldn't unpack file to target path."))
        << run.standardError;
    EXPECT_TRUE(startsWith(run.standardError, "Error, couldn't unpack file to target path. ([Error 112] "))
        << run.standardError;
    EXPECT_EQ(left.size(), 1u) << "a fatal end leaves what was written";
    for (const std::wstring& directory : left) removeTree(directory);
}

TEST(Faults, ReadOnlyTargetReportsTheFirstFile) {
    const std::wstring drive = L"V:";
    if (!pathExists(drive + L"\\tarqen-fault-mount")) GTEST_SKIP() << "no read-only drive prepared (./tarqen bench does)";
    WatchedRun run = runWatched(commandLineOf({windowsPathOfUnix(ROBUST_READ_ONLY), L"exit", L"0"}), scratch(),
                                runTimeoutMilliseconds);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(startsWith(run.standardError, expectedOpenFailurePrefix(drive + L"\\locked", run.processId)))
        << run.standardError;
    EXPECT_TRUE(endsWith(run.standardError, "\\bench_app.dll' for writing.\r\n")) << run.standardError;
    EXPECT_TRUE(namesIn(drive + L"\\locked").empty());
}

}  // namespace
