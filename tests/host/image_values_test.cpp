// Hostile values for every setting that goes into an image, through both
// routes: the packer, and tarqen_add_launcher()'s CMake function, which must
// refuse exactly what the packer refuses. Accepted values are read back from
// the built executable as they were given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_folder_fixture.h"
#include "host_run.h"

namespace {

// The packer's default: no elevation, below the user's own folders.
const char* const defaultSpec = "{CACHE_DIR}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";

struct Case {
    std::string option;
    std::string value;
    int exitCode;
    std::string word;  // in the message when refused; in the read-back settings when accepted
    std::vector<std::string> extra = {};
};

const std::vector<Case> cases = {
    // Text a manifest, version block or wide string cannot hold.
    {"--product", "Vel\xEF\xBF\xBEmora", 1, "U+FFFE"},
    {"--product", "Velmora\xEF\xBF\xBF", 1, "U+FFFF"},
    {"--product", "Vel\xED\xA0\x80mora", 1, "surrogate"},
    {"--product", "Vel\xED\xB0\x80", 1, "U+DC00"},
    {"--product", "Vel\x01mora", 1, "U+0001"},
    {"--product", "Vel\xC2\x85mora", 1, "U+0085"},
    {"--product", "Vel\xC3mora", 1, "UTF-8"},
    {"--version", "1.2.3\x7F", 1, "U+007F", {"--file-version", "1.2.3.0"}},
    {"--version", "1.\xEF\xBF\xBE", 1, "U+FFFE", {"--file-version", "1.2.3.0"}},
    {"--target-spec", "C:\\x\\\xFF\\{PID}", 1, "UTF-8"},
    {"--target-spec", "C:\\x\\\xEF\xBF\xBE", 1, "U+FFFE"},
    // A product or version that gives a level Windows would change.
    {"--product", "Velmora ", 1, "blank"},
    {"--product", "Velmora.", 1, "dot"},
    {"--product", "CON", 1, "device"},
    {"--version", "1.2.", 1, "dot", {"--target-spec", "C:\\x\\{PRODUCT}-{VERSION}\\run_{PID}", "--file-version", "1.2.0.0"}},
    {"--version", "1.\\2", 1, "dot", {"--target-spec", "C:\\x\\v{version}\\run_{PID}", "--file-version", "1.2.0.0"}},
    {"--version", "a:b", 1, ":", {"--target-spec", "C:\\x\\{FILE_VERSION}\\run_{PID}", "--file-version", "1.2.0.0"}},
    // Version parts the version block cannot hold.
    {"--version", "1.2.65536", 1, "65535"},
    {"--file-version", "1.2.3.65536", 1, "65535"},
    {"--file-version", "70000.0.0.0", 1, "65535"},
    // An explicit manifest name is refused, never rewritten.
    {"--manifest-name", "Custom Name", 1, "U+0020"},
    {"--manifest-name", "Na\xC3\xAFve", 1, "U+00EF"},
    {"--manifest-name", "a&b", 1, "U+0026"},
    // Markers and syntax of the templates, copied as they are.
    {"--product", "@VERSION@", 0, "@VERSION@"},
    {"--product", "@TARQEN_PRODUCT_RC@", 0, "@TARQEN_PRODUCT_RC@"},
    {"--product", "Tom & Jerry's; [x] {y} %z% $w", 0, "Tom & Jerry's; [x] {y} %z% $w"},
    {"--product", "Velm\xC3\xB6ra \xF0\x9F\x93\xA6", 0, "Velm\xC3\xB6ra \xF0\x9F\x93\xA6"},
    {"--version", "1 \"q\" \\ ?\?/ ?\?= \\u0041 @TARQEN_VERSION_LITERAL@ <&>", 0,
     "1 \"q\" \\ ?\?/ ?\?= \\u0041 @TARQEN_VERSION_LITERAL@ <&>", {"--file-version", "1.2.3.4"}},
    {"--target-spec", "C:\\t\\{PRODUCT}\\\"q\"?\?/\\@TARQEN_PRODUCT_LITERAL@\\\xE2\x82\xAC{PID}", 0,
     "C:\\t\\{PRODUCT}\\\"q\"?\?/\\@TARQEN_PRODUCT_LITERAL@\\\xE2\x82\xAC{PID}"},
    {"--manifest-name", "A-z_0.9", 0, "A-z_0.9"},
};

std::string valueOf(const std::vector<std::string>& options, const std::string& name, const std::string& fallback) {
    for (size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == name) return options[i + 1];
    }
    return fallback;
}

class ImageValues : public GuiDllFolderTest {
  protected:
    ImageValues() : GuiDllFolderTest("image_values_test") {}
};

// Each case with the options the packer would take: the case's value over
// Velmora 1.2.27's defaults.
std::vector<std::string> optionsOf(const Case& c) {
    std::vector<std::string> options = {"--product", "Velmora", "--version", "1.2.27"};
    std::vector<std::string> own = c.extra;
    own.insert(own.begin(), {c.option, c.value});
    for (size_t i = 0; i + 1 < own.size(); i += 2) {
        bool replaced = false;
        for (size_t k = 0; k + 1 < options.size(); k += 2) {
            if (options[k] == own[i]) options[k + 1] = own[i + 1], replaced = true;
        }
        if (!replaced) options.insert(options.end(), {own[i], own[i + 1]});
    }
    return options;
}

TEST_F(ImageValues, ThePackerRefusesOrCopiesEachValueAsItIs) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        std::string output = root + "/out.exe";
        unlink(output.c_str());
        std::vector<std::string> arguments = optionsOf(c);
        arguments.insert(arguments.end(), {"--entry", "gui.dll", "--level", "1", "--quiet", "--output", output,
                                           root + "/app"});
        ProgramRun run = runPacker(arguments);
        ASSERT_EQ(run.exitCode, c.exitCode) << describeRun(run);
        if (c.exitCode != 0) {
            EXPECT_EQ(run.err.rfind("tarqen pack: " + c.option, 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.word), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(exists(output));
            continue;
        }
        ProgramRun inspected = runPacker({"inspect", "--json", output});
        ASSERT_EQ(inspected.exitCode, 0) << describeRun(inspected);
        nlohmann::json settings = nlohmann::json::parse(inspected.out);
        std::vector<std::string> options = optionsOf(c);
        std::string product = valueOf(options, "--product", "");
        EXPECT_EQ(settings["product"], product);
        EXPECT_EQ(settings["version"], valueOf(options, "--version", ""));
        EXPECT_EQ(settings["targetSpec"], valueOf(options, "--target-spec", defaultSpec));
        // The version block holds the product four times, as it is.
        std::vector<std::pair<std::string, std::string>> strings;
        for (const auto& item : settings["versionStrings"]) strings.emplace_back(item["key"], item["value"]);
        std::string fileVersion = valueOf(options, "--file-version", "1.2.27.0");
        std::vector<std::pair<std::string, std::string>> expected = {
            {"ProductName", product},         {"ProductVersion", fileVersion}, {"FileVersion", fileVersion},
            {"OriginalFilename", product + ".exe"}, {"InternalName", product},  {"FileDescription", product + ".exe"}};
        EXPECT_EQ(strings, expected);
        std::string manifestName = settings["manifestName"];
        EXPECT_EQ(manifestName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"),
                  std::string::npos)
            << manifestName;
        if (c.option == "--manifest-name") EXPECT_EQ(manifestName, c.value);
    }
}

// A version of one to four numbers is taken as it is and padded: to three
// numbers for the version text, to four for the version block's.
TEST_F(ImageValues, VersionsOfOneToFourNumbersArePadded) {
    const struct {
        std::vector<std::string> options;
        const char *version, *fileVersion;
    } cases[] = {
        {{"--version", "8"}, "8.0.0", "8.0.0.0"},
        {{"--version", "8.0"}, "8.0.0", "8.0.0.0"},
        {{"--version", "8.0.1"}, "8.0.1", "8.0.1.0"},
        {{"--version", "8.0.1.2"}, "8.0.1.2", "8.0.1.2"},
        {{"--version", "08.1"}, "08.1.0", "8.1.0.0"},
        {{"--version", "65535.1"}, "65535.1.0", "65535.1.0.0"},
        {{"--version", "2.1", "--file-version", "3"}, "2.1.0", "3.0.0.0"},
        {{"--version", "2.1", "--file-version", "3.4.5"}, "2.1.0", "3.4.5.0"},
        {{"--version", "2.1-beta", "--file-version", "2.1"}, "2.1-beta", "2.1.0.0"},
    };
    for (const auto& c : cases) {
        std::string output = root + "/out.exe";
        std::vector<std::string> arguments = {"--product", "Velmora", "--entry", "gui.dll", "--level", "1", "--quiet",
                                              "--output", output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[3] : ""));
        arguments.push_back(root + "/app");
        ProgramRun run = runPacker(arguments);
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        ProgramRun inspected = runPacker({"inspect", "--json", output});
        ASSERT_EQ(inspected.exitCode, 0) << describeRun(inspected);
        nlohmann::json settings = nlohmann::json::parse(inspected.out);
        EXPECT_EQ(settings["version"], c.version);
        EXPECT_EQ(settings["fileVersion"], c.fileVersion);
    }
}

// The manifest's assembly name made from a product.
TEST_F(ImageValues, TheManifestNameIsMadeFromTheProduct) {
    const std::vector<std::pair<std::string, std::string>> products = {
        {"Velmora", "Velmora"},
        {"Tom & Jerry's", "Tom___Jerry_s"},
        {"Velm\xC3\xB6ra \xF0\x9F\x93\xA6", "Velm_ra__"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "Tarqen.Application"},
        {"@VERSION@", "_VERSION_"},
    };
    for (const auto& [product, name] : products) {
        SCOPED_TRACE(product);
        std::string output = root + "/out.exe";
        ProgramRun run = runPacker({"--product", product, "--version", "1.2.27", "--entry", "gui.dll", "--level", "1",
                                    "--quiet", "--output", output, root + "/app"});
        ASSERT_EQ(run.exitCode, 0) << describeRun(run);
        ProgramRun inspected = runPacker({"inspect", "--json", output});
        ASSERT_EQ(inspected.exitCode, 0) << describeRun(inspected);
        EXPECT_EQ(nlohmann::json::parse(inspected.out)["manifestName"], name);
    }
}

// tarqen_add_launcher() checks its values with the same checks: what the
// packer refuses stops the configuration with the packer's message, before
// any image is written.
TEST_F(ImageValues, TheCMakeRouteRefusesWhatThePackerRefuses) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        std::string generated = root + "/generated";
        removeTree(generated);
        std::vector<std::string> options = optionsOf(c);
        std::vector<std::string> arguments = {"cmake", std::string("-DSOURCE=") + TARQEN_SOURCE_DIR,
                                              std::string("-DTARQEN_PACKER=") + TARQEN_PACK, "-DOUT=" + generated};
        const std::pair<const char*, const char*> variables[] = {{"--product", "PRODUCT"},
                                                                 {"--version", "VERSION"},
                                                                 {"--file-version", "FILE_VERSION"},
                                                                 {"--manifest-name", "MANIFEST_NAME"},
                                                                 {"--target-spec", "TARGET_SPEC"}};
        std::string values;
        for (const auto& [option, variable] : variables) {
            std::string value = valueOf(options, option, option == std::string("--target-spec") ? defaultSpec : "");
            values += std::string("set(") + variable + " [==[" + value + "]==])\n";
        }
        ASSERT_TRUE(writeFile(root + "/values.cmake", values));
        arguments.insert(arguments.end(), {"-DVALUES=" + root + "/values.cmake", "-P",
                                           std::string(TARQEN_SOURCE_DIR) + "/tests/host/cmake_route.cmake"});
        ProgramRun run = runProgram(arguments);
        if (c.exitCode == 0) {
            EXPECT_EQ(run.exitCode, 0) << describeRun(run);
        } else {
            EXPECT_NE(run.exitCode, 0) << describeRun(run);
            EXPECT_NE(run.err.find("tarqen check-image: " + c.option), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.word), std::string::npos) << run.err;
        }
    }
}

}  // namespace
