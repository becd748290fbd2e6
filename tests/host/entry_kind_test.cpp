// The entry's own PE header decides how the application starts: a DLL is
// loaded by a host run, an EXE is started as the launcher's child. An EXE's
// subsystem is the launcher's unless --console or --windowed says
// otherwise, and its version block and icon stand in for --product,
// --version and --icon. Real EXEs and DLLs of Wine's own folder serve as
// entries; the Windows side runs launchers of EXEs built by the tests.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_folder_fixture.h"
#include "host_run.h"

namespace {

std::string utf16(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += {c, '\0'};
    return bytes;
}

class EntryKind : public AppFolderTest {
  protected:
    EntryKind()
        : AppFolderTest("entry_kind_test", {"version.dll", "hostname.exe", "notepad.exe", "explorer.exe"},
                        "version.dll") {}

    ProgramRun pack(const std::string& entry, const std::vector<std::string>& options, const std::string& output) {
        std::vector<std::string> arguments = {"--entry", entry, "--level", "1", "--quiet", "--output", output};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(root + "/app");
        unlink(output.c_str());
        return runPacker(arguments);
    }

    nlohmann::json inspected(const std::string& exe) {
        ProgramRun run = runPacker({"inspect", "--json", exe});
        EXPECT_EQ(run.exitCode, 0) << describeRun(run);
        return run.exitCode == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
    }
};

TEST_F(EntryKind, TheEntrysHeaderChoosesTheRoadAndAnExesSubsystemIsTheDefault) {
    const struct {
        const char* entry;
        std::vector<std::string> options;
        const char* mode;
        const char* subsystem;
    } cases[] = {
        {"version.dll", {}, "dll", "gui"},
        {"version.dll", {"--windowed"}, "dll", "gui"},
        {"version.dll", {"--console"}, "dll", "console"},
        {"hostname.exe", {}, "exe", "console"},
        {"hostname.exe", {"--windowed"}, "exe", "gui"},
        {"notepad.exe", {}, "exe", "gui"},
        {"notepad.exe", {"--console"}, "exe", "console"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> options = {"--product", "Quill", "--version", "2.0.1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        std::string exe = root + "/launcher.exe";
        ProgramRun run = pack(c.entry, options, exe);
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        nlohmann::json settings = inspected(exe);
        EXPECT_EQ(settings["mode"], c.mode);
        EXPECT_EQ(settings["subsystem"], c.subsystem);
        EXPECT_EQ(settings["files"][0]["name"], c.entry);
        ProgramRun listed = runPacker({"inspect", exe});
        EXPECT_NE(listed.out.find(std::string("\nmode             ") + c.mode + " ("), std::string::npos) << listed.out;
    }
    // --windowed is a DLL's default: given, it changes no byte.
    ASSERT_EQ(pack("version.dll", {"--product", "Quill", "--version", "2.0.1"}, root + "/plain.exe").exitCode, 0);
    ASSERT_EQ(pack("version.dll", {"--product", "Quill", "--version", "2.0.1", "--windowed"}, root + "/windowed.exe")
                  .exitCode, 0);
    EXPECT_TRUE(readFile(root + "/plain.exe") == readFile(root + "/windowed.exe"));
}

// Wine's explorer.exe carries a version block (ProductName "Wine", product
// version 6.1.7601.17567): it gives every value that no option gives.
TEST_F(EntryKind, AnExesVersionBlockGivesTheProductAndTheVersionsThatNoOptionGives) {
    const struct {
        std::vector<std::string> options;
        const char *product, *version, *fileVersion;
    } cases[] = {
        {{}, "Wine", "6.1.7601.17567", "6.1.7601.17567"},
        {{"--product", "Quill"}, "Quill", "6.1.7601.17567", "6.1.7601.17567"},
        {{"--version", "2.0.1"}, "Wine", "2.0.1", "2.0.1.0"},
        {{"--file-version", "1.2.3.4"}, "Wine", "6.1.7601.17567", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product + std::string(" ") + c.version);
        std::string exe = root + "/launcher.exe";
        ProgramRun run = pack("explorer.exe", c.options, exe);
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        nlohmann::json settings = inspected(exe);
        EXPECT_EQ(settings["product"], c.product);
        EXPECT_EQ(settings["version"], c.version);
        EXPECT_EQ(settings["fileVersion"], c.fileVersion);
        EXPECT_EQ(settings["mode"], "exe");
    }
    // Without --output the product names the executable, as always.
    ProgramRun named = runPacker({"--entry", "explorer.exe", "--level", "1", "--quiet", root + "/app"}, root);
    EXPECT_EQ(named.exitCode, 0) << describeRun(named);
    EXPECT_TRUE(exists(root + "/Wine.exe"));
}

// An EXE whose version block names no product (Wine's notepad.exe has
// none) is named by its file, without the extension, and so is the
// executable written without --output.
TEST_F(EntryKind, AnExeWithoutProductNameIsNamedByItsFile) {
    ProgramRun run = runPacker({"--entry", "notepad.exe", "--version", "8.0", "--level", "1", "--quiet", root + "/app"},
                               root);
    ASSERT_EQ(run.exitCode, 0) << describeRun(run);
    nlohmann::json settings = inspected(root + "/notepad.exe");
    EXPECT_EQ(settings["product"], "notepad");
    EXPECT_EQ(settings["version"], "8.0.0");
    EXPECT_EQ(settings["fileVersion"], "8.0.0.0");
}

// What cannot be taken from the EXE is asked for, naming the EXE; a value
// taken from it that an image cannot hold says where it came from.
TEST_F(EntryKind, ValuesThatTheExeCannotGiveAreAskedFor) {
    std::string explorer = readFile(root + "/app/explorer.exe");
    size_t key = explorer.find(utf16("ProductName") + std::string(2, '\0'));
    ASSERT_NE(key, std::string::npos);
    size_t value = explorer.find(utf16("Wine"), key);
    ASSERT_NE(value, std::string::npos);
    explorer[value + 4] = ':';
    ASSERT_TRUE(writeFile(root + "/app/colon.exe", explorer));
    ASSERT_TRUE(writeFile(root + "/app/tool..exe", readFile(root + "/app/notepad.exe")));
    const std::string app = root + "/app";
    const struct {
        const char* entry;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"notepad.exe", {}, "--version is required: " + app + "/notepad.exe has no version block"},
        {"notepad.exe", {"--product", "Quill"}, "--version is required: " + app + "/notepad.exe has no version block"},
        {"version.dll", {"--version", "2.0.1"}, "--product is required (see --help)"},
        {"version.dll", {"--product", "Quill"}, "--version is required (see --help)"},
        {"colon.exe", {},
         "--product Wi:e: the name holds the character :, which Windows does not allow (taken from the version "
         "block of " + app + "/colon.exe; give --product)"},
        {"tool..exe", {"--version", "1.0"},
         "--product tool.: gives the level \"tool.\" of the target directory: the name ends with a dot, which "
         "Windows drops (taken from the file name of " + app + "/tool..exe; give --product)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ProgramRun run = pack(c.entry, c.options, root + "/launcher.exe");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "tarqen pack: " + c.message + "\n");
        EXPECT_FALSE(exists(root + "/launcher.exe"));
    }
}

// notepad.exe has icons of its own: they become the launcher's, and the
// images of tarqen's own icon are nowhere in it; --icon still decides.
TEST_F(EntryKind, AnExesIconIsTheLaunchersUnlessIconGivesOne) {
    std::string defaultImage = readFile(std::string(DEFAULT_ICON_DIR) + "/icon_256.png");
    ASSERT_GT(defaultImage.size(), 100u);
    std::vector<std::string> names = {"--product", "Quill", "--version", "2.0.1"};
    ASSERT_EQ(pack("notepad.exe", names, root + "/notepad-launcher.exe").exitCode, 0);
    ASSERT_EQ(pack("version.dll", names, root + "/dll-launcher.exe").exitCode, 0);
    std::vector<std::string> withIcon = names;
    withIcon.insert(withIcon.end(), {"--icon", std::string(DEFAULT_ICON_DIR) + "/tarqen.png"});
    ASSERT_EQ(pack("notepad.exe", withIcon, root + "/icon-launcher.exe").exitCode, 0);
    EXPECT_EQ(readFile(root + "/notepad-launcher.exe").find(defaultImage), std::string::npos);
    EXPECT_NE(readFile(root + "/dll-launcher.exe").find(defaultImage), std::string::npos);
    EXPECT_NE(readFile(root + "/icon-launcher.exe").find(defaultImage), std::string::npos);
}

// The CMake route builds the same launcher with ENTRY_EXE: its settings
// say that the first file is started as the child.
TEST_F(EntryKind, TheCMakeRouteTakesEntryExe) {
    for (bool exe : {false, true}) {
        SCOPED_TRACE(exe);
        std::string generated = root + "/generated";
        removeTree(generated);
        std::string values = "set(PRODUCT [==[Quill]==])\nset(VERSION [==[2.0.1]==])\n"
                             "set(TARGET_SPEC [==[C:\\x\\{PRODUCT}\\run_{PID}]==])\nset(FILE_VERSION \"\")\n"
                             "set(MANIFEST_NAME \"\")\nset(EXECUTION_LEVEL \"\")\n" +
                             std::string(exe ? "set(ENTRY_EXE ON)\n" : "") + "set(ATTACHED_DATA [==[" + root +
                             "/attached.bin]==])\n";
        // An empty table: the route packs any attached data as it is.
        ASSERT_TRUE(writeFile(root + "/attached.bin", std::string(16, '\0')));
        ASSERT_TRUE(writeFile(root + "/values.cmake", values));
        mkdir(generated.c_str(), 0755);
        ProgramRun run = runProgram({"cmake", std::string("-DSOURCE=") + TARQEN_SOURCE_DIR,
                                     std::string("-DTARQEN_PACKER=") + TARQEN_PACK, "-DOUT=" + generated,
                                     "-DVALUES=" + root + "/values.cmake", "-P",
                                     std::string(TARQEN_SOURCE_DIR) + "/tests/host/cmake_route.cmake"});
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        ProgramRun inspected = runPacker({"inspect", "--json", generated + "/route.exe"});
        ASSERT_EQ(inspected.exitCode, 0) << describeRun(inspected);
        EXPECT_EQ(nlohmann::json::parse(inspected.out)["mode"], exe ? "exe" : "dll");
    }
}

}  // namespace
