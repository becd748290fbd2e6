// The build options beside the defaults, through both routes into an
// image (the packer, and tarqen_add_launcher()'s CMake function): the
// execution level that the manifest asks for, with the target specs it
// refuses and the default it brings, the console subsystem, the frame
// count of parallel extraction, and the cache with its target specs. A GUI image built without them stays what it
// was.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_folder_fixture.h"
#include "expected_manifest.h"
#include "host_run.h"
#include "image_settings_record.h"
#include "little_endian.h"

namespace {

const char* const adminSpec = "C:\\Program Files\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";
const char* const userSpec = "{CACHE_DIR}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";

// CMake wraps the message it stops with: compared word by word.
std::string words(const std::string& text) {
    std::string collapsed;
    for (char c : text) {
        bool blank = c == ' ' || c == '\n';
        if (!blank) collapsed += c;
        else if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    }
    return collapsed;
}

class BuildOptions : public GuiDllFolderTest {
  protected:
    BuildOptions() : GuiDllFolderTest("build_options_test") {}

    // Packs the folder with Velmora 1.2.27 and the options.
    ProgramRun pack(const std::vector<std::string>& options, const std::string& output) {
        std::vector<std::string> arguments = {"--product", "Velmora", "--version", "1.2.27", "--entry", "gui.dll",
                                              "--level", "1", "--quiet", "--output", output};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(root + "/app");
        unlink(output.c_str());
        return runPacker(arguments);
    }

    // tarqen_add_launcher()'s check of the values and its pack of the
    // folder's attached data (script mode), into generated()/route.exe.
    ProgramRun cmakeRoute(const std::string& targetSpec, const std::string& level, bool console = false,
                          const std::string& parallelExtraction = "", bool cache = false) {
        removeTree(generated());
        std::string values = "set(PRODUCT [==[Velmora]==])\nset(VERSION [==[1.2.27]==])\n"
                             "set(TARGET_SPEC [==[" + targetSpec + "]==])\nset(FILE_VERSION \"\")\n"
                             "set(MANIFEST_NAME \"\")\nset(EXECUTION_LEVEL [==[" + level + "]==])\n" +
                             (console ? "set(CONSOLE ON)\n" : "") + (cache ? "set(KEEP_CACHE ON)\n" : "") +
                             "set(PARALLEL_EXTRACTION [==[" + parallelExtraction + "]==])\n";
        std::string attachedData = root + "/attached.bin";
        if (!exists(attachedData)) {
            ProgramRun made = runPacker({"attached-data", "--entry", "gui.dll", "--level", "1", "--output", attachedData,
                                         root + "/app"});
            EXPECT_EQ(made.exitCode, 0) << describeRun(made);
        }
        values += "set(ATTACHED_DATA [==[" + attachedData + "]==])\n";
        EXPECT_TRUE(writeFile(root + "/values.cmake", values));
        mkdir(generated().c_str(), 0755);
        return runProgram({"cmake", std::string("-DSOURCE=") + TARQEN_SOURCE_DIR,
                           std::string("-DTARQEN_PACKER=") + TARQEN_PACK, "-DOUT=" + generated(),
                           "-DVALUES=" + root + "/values.cmake", "-P",
                           std::string(TARQEN_SOURCE_DIR) + "/tests/host/cmake_route.cmake"});
    }
    std::string generated() const { return root + "/generated"; }

    // A value refused with message (behind the command's name) by the
    // packer, which wrote no executable, and by the CMake route, which
    // stopped before it wrote one.
    void expectRefusedOnBothRoutes(const ProgramRun& run, const ProgramRun& cmake, const std::string& exe,
                                   const std::string& message) {
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err, "tarqen pack: " + message + "\n");
        EXPECT_FALSE(exists(exe));
        EXPECT_NE(cmake.exitCode, 0) << describeRun(cmake);
        EXPECT_NE(words(cmake.err).find(words("tarqen check-image: " + message)), std::string::npos) << cmake.err;
        EXPECT_FALSE(exists(generated() + "/route.exe"));
    }

    nlohmann::json inspected(const std::string& exe) {
        ProgramRun run = runPacker({"inspect", "--json", exe});
        EXPECT_EQ(run.exitCode, 0) << describeRun(run);
        return run.exitCode == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
    }
};

// The manifest in the image's resource, found in the file's bytes.
std::string manifestOf(const std::string& exe) {
    std::string bytes = readFile(exe);
    size_t start = bytes.find("<ns0:assembly "), end = bytes.find("</ns0:assembly>");
    if (start == std::string::npos || end == std::string::npos) return "";
    return bytes.substr(start, end + 15 - start);
}

// The manifest carries the chosen level and nothing else changes; without
// the option it is asInvoker: a pack asks for no elevation unless told to.
TEST_F(BuildOptions, TheManifestCarriesEachExecutionLevel) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> levels = {
        {{}, "asInvoker"},
        {{"--execution-level", "requireAdministrator"}, "requireAdministrator"},
        {{"--execution-level", "highestAvailable"}, "highestAvailable"},
        {{"--execution-level", "asInvoker"}, "asInvoker"},
    };
    for (const auto& [options, level] : levels) {
        SCOPED_TRACE(level);
        std::string exe = root + "/out.exe";
        ProgramRun run = pack(options, exe);
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        EXPECT_EQ(manifestOf(exe), expectedManifest("Velmora", level));
        EXPECT_EQ(inspected(exe)["executionLevel"], level);
        ProgramRun listed = runPacker({"inspect", exe});
        EXPECT_NE(listed.out.find("\nexecution level  " + level + "\n"), std::string::npos) << listed.out;

        ProgramRun cmake = cmakeRoute(level == "requireAdministrator" ? adminSpec : userSpec,
                                      options.empty() ? "" : options[1]);
        ASSERT_EQ(cmake.exitCode, 0) << describeRun(cmake);
        EXPECT_EQ(manifestOf(generated() + "/route.exe"), expectedManifest("Velmora", level));
    }
}

TEST_F(BuildOptions, AnUnknownExecutionLevelIsRefusedOnBothRoutes) {
    for (const std::string level : {"administrator", "asinvoker", "RequireAdministrator", "asInvoker "}) {
        SCOPED_TRACE(level);
        std::string exe = root + "/out.exe";
        std::string message = "--execution-level " + level +
                              ": must be requireAdministrator, highestAvailable or asInvoker\n";
        ProgramRun run = pack({"--execution-level", level}, exe);
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err, "tarqen pack: " + message);
        EXPECT_FALSE(exists(exe));
        ProgramRun cmake = cmakeRoute(userSpec, level);
        EXPECT_NE(cmake.exitCode, 0) << describeRun(cmake);
        EXPECT_NE(words(cmake.err).find(words("tarqen check-image: " + message)), std::string::npos) << cmake.err;
        EXPECT_FALSE(exists(generated() + "/route.exe"));
    }
}

// Without administrator rights, the default, the default directory is one
// the user can write; with them it stays under Program Files.
TEST_F(BuildOptions, TheDefaultTargetSpecFollowsTheExecutionLevel) {
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"requireAdministrator", adminSpec}, {"highestAvailable", userSpec}, {"asInvoker", userSpec}};
    for (const auto& [level, spec] : defaults) {
        SCOPED_TRACE(level);
        std::string exe = root + "/out.exe";
        ProgramRun run = pack({"--execution-level", level}, exe);
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        EXPECT_EQ(inspected(exe)["targetSpec"], spec);
    }
    std::string exe = root + "/out.exe";
    ASSERT_EQ(pack({}, exe).exitCode, 0);
    EXPECT_EQ(inspected(exe)["targetSpec"], userSpec);
    EXPECT_EQ(inspected(exe)["executionLevel"], "asInvoker");
}

// A target spec whose fixed beginning is a folder that only administrators
// write, for a launcher that runs without their rights: refused on both
// routes, the folder named as Windows resolves the levels. A placeholder
// that depends on the machine ends what is known, so nothing behind it is
// refused; {PRODUCT} and the versions are known when packing.
TEST_F(BuildOptions, TargetSpecsAStandardUserCannotWriteAreRefusedWithoutAdministratorRights) {
    const struct {
        std::string spec;
        std::string folder;  // empty: accepted
    } cases[] = {
        {"C:\\Program Files\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}", "Program Files"},
        {"c:/program files/Velmora/run_{PID}", "program files"},
        {"C:\\Program Files (x86)\\Velmora\\run_{PID}", "Program Files (x86)"},
        {"C:\\Windows\\Velmora\\run_{PID}", "Windows"},
        {"C:\\WINDOWS\\System32\\run_{PID}", "WINDOWS"},
        {"C:\\PROGRA~1\\Velmora\\run_{PID}", "PROGRA~1"},
        {"C:\\PROGRA~2\\run_{PID}", "PROGRA~2"},
        {"\\\\?\\C:\\Program Files\\Velmora\\run_{PID}", "Program Files"},
        {"C:\\\\Program Files.\\run_{PID}", "Program Files"},
        {"C:\\Users\\..\\Program Files\\run_{PID}", "Program Files"},
        {"C:\\.\\Windows\\run_{PID}", "Windows"},
        {"C:\\Windows\\{PRODUCT}-{VERSION}\\run_{PID}", "Windows"},
        {"C:\\Windows\\\\{PID}", "Windows"},
        {"C:\\Windows\\Te{PID}", "Windows"},
        {"C:\\Program Files\\{TEMP}\\run_{PID}", "Program Files"},
        // Accepted: the user's folders, placeholders of the machine, other
        // drives and names, and a level that a placeholder completes.
        {"{CACHE_DIR}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}", ""},
        {"{TEMP}\\{PRODUCT}\\run_{PID}", ""},
        {"{PROGRAM_DIR}\\run_{PID}", ""},
        {"{HOME}\\Program Files\\run_{PID}", ""},
        {"C:\\Users\\Public\\Velmora\\run_{PID}", ""},
        {"C:\\Windows\\Temp\\Velmora\\run_{PID}", ""},
        {"C:\\ProgramData\\Velmora\\run_{PID}", ""},
        {"C:\\Program Files Data\\run_{PID}", ""},
        {"C:\\Windows{PID}\\run_{PID}", ""},
        {"D:\\Program Files\\Velmora\\run_{PID}", ""},
        {"Program Files\\run_{PID}", ""},
        {"C:\\Program Files\\..\\Velmora\\run_{PID}", ""},
    };
    for (const std::string level : {"asInvoker", "highestAvailable"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(level + " " + c.spec);
            std::string exe = root + "/out.exe";
            ProgramRun run = pack({"--execution-level", level, "--target-spec", c.spec}, exe);
            ProgramRun cmake = cmakeRoute(c.spec, level);
            if (c.folder.empty()) {
                EXPECT_EQ(run.exitCode, 0) << describeRun(run);
                EXPECT_EQ(cmake.exitCode, 0) << describeRun(cmake);
                continue;
            }
            std::string message = "--target-spec " + c.spec + ": lies in C:\\" + c.folder +
                                  ", which a standard user cannot write, and with --execution-level " + level +
                                  " a standard user runs the launcher without administrator rights; begin the "
                                  "template with {CACHE_DIR} or {TEMP}";
            expectRefusedOnBothRoutes(run, cmake, exe, message);
        }
    }
    // With administrator rights every one of them builds.
    for (const auto& c : cases) {
        SCOPED_TRACE("requireAdministrator " + c.spec);
        ProgramRun run = pack({"--execution-level", "requireAdministrator", "--target-spec", c.spec}, root + "/out.exe");
        EXPECT_EQ(run.exitCode, 0) << describeRun(run);
    }
}

// --console makes a console image, which inspect names; the CMake route
// takes CONSOLE through the same check. Without it the image is the GUI
// one, and a default given explicitly changes no byte of it.
TEST_F(BuildOptions, ConsoleAndGuiImagesAreTheSubsystemAsked) {
    std::string gui = root + "/gui.exe", console = root + "/console.exe", explicitDefault = root + "/explicit.exe";
    ASSERT_EQ(pack({}, gui).exitCode, 0);
    ProgramRun packed = pack({"--console"}, console);
    ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
    ASSERT_EQ(pack({"--execution-level", "asInvoker"}, explicitDefault).exitCode, 0);
    EXPECT_EQ(inspected(gui)["subsystem"], "gui");
    EXPECT_EQ(inspected(console)["subsystem"], "console");
    ProgramRun listed = runPacker({"inspect", console});
    EXPECT_NE(listed.out.find("\nsubsystem        console\nexecution level  asInvoker\n"),
              std::string::npos)
        << listed.out;
    EXPECT_TRUE(readFile(gui) == readFile(explicitDefault));
    // The console image keeps every setting and resource of the GUI one.
    nlohmann::json guiSettings = inspected(gui), consoleSettings = inspected(console);
    for (const char* key : {"product", "version", "fileVersion", "targetSpec", "executionLevel", "manifestName",
                            "versionStrings", "attachedDataSize", "files"}) {
        EXPECT_EQ(guiSettings[key], consoleSettings[key]) << key;
    }
    EXPECT_EQ(manifestOf(console), manifestOf(gui));

    ProgramRun cmake = cmakeRoute(userSpec, "", true);
    EXPECT_EQ(cmake.exitCode, 0) << describeRun(cmake);
    EXPECT_EQ(manifestOf(generated() + "/route.exe"), expectedManifest("Velmora", "asInvoker"));
}

// --parallel-extraction takes its count only after '=' (without one, it is
// picked from the folder) and never the next argument; the count, 2 to 64,
// is checked once for both routes, and the launcher is built for it (0
// without the option).
TEST_F(BuildOptions, TheFrameCountOfParallelExtractionIsCheckedOnBothRoutes) {
    std::string exe = root + "/out.exe";
    for (const std::string count : {"1", "65", "4x", "0", ""}) {
        SCOPED_TRACE(count);
        std::string message = "--parallel-extraction " + count + ": must be a number from 2 to 64\n";
        ProgramRun run = pack({"--parallel-extraction=" + count}, exe);
        if (count.empty()) {
            // '=' with nothing behind it is the option without a count.
            EXPECT_EQ(run.exitCode, 0) << describeRun(run);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err, "tarqen pack: " + message);
        EXPECT_FALSE(exists(exe));
        // CMake's PARALLEL_EXTRACTION 0 is its default: without the option.
        if (count == "0") continue;
        ProgramRun cmake = cmakeRoute(userSpec, "", false, count);
        EXPECT_NE(cmake.exitCode, 0) << describeRun(cmake);
        EXPECT_NE(words(cmake.err).find(words("tarqen check-image: " + message)), std::string::npos) << cmake.err;
        EXPECT_FALSE(exists(generated() + "/route.exe"));
    }
    ProgramRun bare = pack({"--parallel-extraction"}, exe);
    EXPECT_EQ(bare.exitCode, 0) << "the APPDIR after it was taken as its count: " << describeRun(bare);
    // A count after a blank is never taken as the count, nor as an APPDIR:
    // the message says where it goes.
    ProgramRun spaced = pack({"--parallel-extraction", "5"}, exe);
    EXPECT_EQ(spaced.exitCode, 1) << describeRun(spaced);
    EXPECT_EQ(spaced.err, "tarqen pack: --parallel-extraction 5: the frame count goes after '=': --parallel-extraction=5\n");
    EXPECT_FALSE(exists(exe));

    for (const auto& [count, setting] : std::vector<std::pair<std::string, std::string>>{
             {"", "0"}, {"0", "0"}, {"2", "2"}, {"64", "64"}}) {
        SCOPED_TRACE("CMake " + count);
        ProgramRun cmake = cmakeRoute(userSpec, "", false, count);
        ASSERT_EQ(cmake.exitCode, 0) << describeRun(cmake);
        EXPECT_EQ(inspected(generated() + "/route.exe")["extractionWorkers"], std::stoi(setting));
    }
}

// --cache names the directory by the content id: the defaults hold it in
// their last level, in the user's cache folder without administrator rights
// and under Program Files with them; inspect shows the cache and its id,
// which is the data digest's text.
TEST_F(BuildOptions, ACacheImageHasItsDefaultsAndShowsItsContentId) {
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"requireAdministrator", "C:\\Program Files\\{PRODUCT}\\{VERSION}_{CONTENT_ID}"},
        {"asInvoker", "{CACHE_DIR}\\{PRODUCT}\\{VERSION}_{CONTENT_ID}"}};
    std::string exe = root + "/out.exe";
    for (const auto& [level, spec] : defaults) {
        SCOPED_TRACE(level);
        ProgramRun run = pack({"--cache", "--execution-level", level}, exe);
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        nlohmann::json settings = inspected(exe);
        EXPECT_EQ(settings["targetSpec"], spec);
        EXPECT_EQ(settings["cache"], true);
        EXPECT_EQ(settings["contentId"], settings["dataDigest"]);
        ProgramRun table = runPacker({"inspect", exe});
        EXPECT_NE(table.out.find("\ncache            kept, content id " + settings["dataDigest"].get<std::string>() + "\n"),
                  std::string::npos)
            << table.out;
    }
    ASSERT_EQ(pack({}, exe).exitCode, 0);
    EXPECT_EQ(inspected(exe)["cache"], false);
    EXPECT_NE(runPacker({"inspect", exe}).out.find("\ncache            none (every start extracts afresh)\n"),
              std::string::npos);
}

// One build of the launcher code serves every image: the same folder packed
// with --cache and without it gives two images that differ in their
// settings record (the flag, and each one's default target spec) and in the
// image checksum, nowhere else. The starts of the two behave as a cache
// image and as a default one by that record alone (cache_test.cpp and the
// other end-to-end tests run both kinds).
TEST_F(BuildOptions, ACacheImageDiffersFromADefaultOneInItsSettingsRecordAlone) {
    std::string plain = root + "/plain.exe", cached = root + "/cached.exe";
    ASSERT_EQ(pack({"--execution-level", "asInvoker"}, plain).exitCode, 0);
    ASSERT_EQ(pack({"--execution-level", "asInvoker", "--cache"}, cached).exitCode, 0);
    std::string plainBytes = readFile(plain), cachedBytes = readFile(cached);
    ASSERT_EQ(plainBytes.size(), cachedBytes.size());
    auto field = [](const std::string& bytes, size_t offset, size_t count) {
        return readLittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, count);
    };
    // The record starts the .tarqen section; both images have it at the
    // same place, the launcher image's.
    size_t pe = field(plainBytes, 0x3c, 4), record = 0;
    size_t table = pe + 24 + field(plainBytes, pe + 20, 2);
    for (size_t i = 0; i < field(plainBytes, pe + 6, 2); ++i) {
        if (plainBytes.compare(table + 40 * i, 8, std::string(".tarqen\0", 8)) == 0) {
            record = field(plainBytes, table + 40 * i + 20, 4);
        }
    }
    ASSERT_NE(record, 0u);
    const std::string signature(settingsRecordSignature, sizeof settingsRecordSignature);
    ASSERT_EQ(plainBytes.compare(record, signature.size(), signature), 0);
    ASSERT_EQ(cachedBytes.compare(record, signature.size(), signature), 0);
    EXPECT_EQ(field(plainBytes, record + settingsFlagsOffset, 4), 0u);
    EXPECT_EQ(field(cachedBytes, record + settingsFlagsOffset, 4), settingsFlagKeepsCache);
    // The optional header's CheckSum, 64 bytes into it, behind "PE\0\0" and
    // the file header.
    size_t checksum = field(plainBytes, 0x3c, 4) + 4 + 20 + 64;
    for (size_t at = 0; at < plainBytes.size(); ++at) {
        if (plainBytes[at] == cachedBytes[at]) continue;
        bool inRecord = at >= record && at < record + settingsRecordBytes;
        bool inChecksum = at >= checksum && at < checksum + 4;
        EXPECT_TRUE(inRecord || inChecksum) << "the images differ at file offset " << at;
    }
}

// What a cache image refuses, on both routes: a last level without the
// content id or with a per-run value, the content id without --cache,
// highestAvailable, and for an elevated start any root that a standard user
// can write (the execution level check's folders, turned round).
TEST_F(BuildOptions, CacheTargetSpecsAreCheckedOnBothRoutes) {
    const std::string elevated =
        ": with --cache and --execution-level requireAdministrator an elevated start loads from the cache, so the "
        "levels in front of the last must be fixed and lie in C:\\Program Files, C:\\Program Files (x86) or "
        "C:\\Windows, which a standard user cannot write";
    const struct {
        std::string spec;
        std::string level;
        bool cache;
        std::string message;  // after "--target-spec <spec>"; empty: accepted
    } cases[] = {
        {"C:\\Program Files\\{PRODUCT}\\{VERSION}_{CONTENT_ID}", "requireAdministrator", true, ""},
        {"C:\\Program Files (x86)\\V\\{CONTENT_ID}", "requireAdministrator", true, ""},
        {"c:/PROGRA~1/{PRODUCT}-{VERSION}/{CONTENT_ID}", "requireAdministrator", true, ""},
        {"C:\\Windows\\Velmora\\c{CONTENT_ID}", "requireAdministrator", true, ""},
        {"{CACHE_DIR}\\{PRODUCT}\\{VERSION}_{CONTENT_ID}", "asInvoker", true, ""},
        {"C:\\Users\\Public\\{CONTENT_ID}", "asInvoker", true, ""},
        {"{CACHE_DIR}\\{PRODUCT}\\{VERSION}_{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"C:\\Windows\\Temp\\Velmora\\{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"C:\\ProgramData\\Velmora\\{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"C:\\Program Files\\..\\Users\\{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"C:\\Program Files\\{TEMP}\\{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"C:\\Program Files\\{PID}\\{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"D:\\Program Files\\{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"{CONTENT_ID}", "requireAdministrator", true, elevated},
        {"{CACHE_DIR}\\{PRODUCT}\\{VERSION}", "asInvoker", true, ": with --cache the last level must hold {CONTENT_ID}"},
        {"{CACHE_DIR}\\{CONTENT_ID}\\app", "asInvoker", true, ": with --cache the last level must hold {CONTENT_ID}"},
        {"{CACHE_DIR}\\{CONTENT_ID}_{PID}", "asInvoker", true,
         ": with --cache the last level holds a per-run placeholder ({PID}, {TIME_US}, {RANDOM} or {TIME}), so no "
         "start would find the cache of the one before"},
        {"{CACHE_DIR}\\{CONTENT_ID}\\run_{PID}", "asInvoker", false,
         ": {CONTENT_ID} names the directory of a cache, which only --cache keeps"},
        {"{CACHE_DIR}\\{PRODUCT}\\{CONTENT_ID}", "highestAvailable", true,
         ": with --cache and --execution-level highestAvailable a start runs with or without administrator rights, "
         "and no cache folder is writable by a standard user yet closed to one; choose requireAdministrator or "
         "asInvoker"},
    };
    std::string exe = root + "/out.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level + " " + c.spec);
        std::vector<std::string> options = {"--execution-level", c.level, "--target-spec", c.spec};
        if (c.cache) options.push_back("--cache");
        ProgramRun run = pack(options, exe);
        ProgramRun cmake = cmakeRoute(c.spec, c.level, false, "", c.cache);
        if (c.message.empty()) {
            EXPECT_EQ(run.exitCode, 0) << describeRun(run);
            EXPECT_EQ(cmake.exitCode, 0) << describeRun(cmake);
            continue;
        }
        expectRefusedOnBothRoutes(run, cmake, exe, "--target-spec " + c.spec + c.message);
    }
}

}  // namespace
