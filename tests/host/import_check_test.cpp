// The imports of the folder's PE files, followed at pack time. Wine's
// d3d9.dll imports wined3d.dll, a DLL that no Windows has: packed without
// it, the pack names it (a warning, or with --strict a refusal); with it
// anywhere in the folder, in any letter case, nothing is said. Every other
// import of these files is a DLL of Windows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app_folder_fixture.h"
#include "host_run.h"

namespace {

class ImportCheck : public AppFolderTest {
  protected:
    ImportCheck() : AppFolderTest("import_check_test", {"notepad.exe", "d3d9.dll"}, "notepad.exe") {}

    ProgramRun pack(const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"--entry", "notepad.exe", "--version", "1.0", "--level", "1", "--quiet",
                                              "--output", output()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(root + "/app");
        unlink(output().c_str());
        return runPacker(arguments);
    }
    std::string output() const { return root + "/notepad_packed.exe"; }
};

TEST_F(ImportCheck, AnImportThatNeitherTheFolderNorWindowsHasIsNamed) {
    const std::string missing = root + "/app/d3d9.dll imports wined3d.dll, which is neither in the folder nor a DLL of Windows";
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool present;  // wined3d.dll is in the folder
        int exitCode;
        std::string err;
    } cases[] = {
        {"missing", {}, false, 0, "tarqen pack: warning: " + missing + "\n"},
        {"missing, --strict", {"--strict"}, false, 1, "tarqen pack: " + missing + " (--strict)\n"},
        {"present", {}, true, 0, ""},
        {"present, --strict", {"--strict"}, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(root + "/app/lib");
        if (c.present) {
            // In a folder of its own and in another letter case: a name the folder holds.
            mkdir((root + "/app/lib").c_str(), 0755);
            ASSERT_TRUE(writeFile(root + "/app/lib/WineD3D.DLL", readFile(std::string(WINE_DLLS) + "/wined3d.dll")));
        }
        ProgramRun run = pack(c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << describeRun(run);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(exists(output()), c.exitCode == 0);
    }
}

// Files that begin like a PE image and are none, or are cut short, are
// data to the check: they pack as before and it says nothing of them.
TEST_F(ImportCheck, FilesThatAreNoImageAreNotRead) {
    ASSERT_TRUE(writeFile(root + "/app/fake.dll", "MZ but nothing else"));
    ASSERT_TRUE(writeFile(root + "/app/wined3d.dll", readFile(std::string(WINE_DLLS) + "/wined3d.dll").substr(0, 512)));
    ProgramRun run = pack({"--strict"});
    EXPECT_EQ(run.exitCode, 0) << describeRun(run);
    EXPECT_EQ(run.err, "");
}

}  // namespace
