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

uint64_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putLittleEndian(std::string& bytes, size_t at, int count, uint64_t value) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// image with a delay-load table naming dll, as another linker writes one:
// one descriptor and the zero one behind it, and the name, in the unused
// end of the .rdata section, the data directory 13 pointing there. With
// rvaBased the descriptor's attributes say that the name is an RVA; without
// it the name is an address (the table's older form).
std::string withDelayImport(std::string image, const std::string& dll, bool rvaBased) {
    size_t pe = littleEndian(image, 0x3C, 4), optional = pe + 24;
    size_t sections = littleEndian(image, pe + 6, 2), table = optional + littleEndian(image, pe + 20, 2);
    uint64_t imageBase = littleEndian(image, optional + 24, 8);
    for (size_t i = 0; i < sections; ++i) {
        size_t header = table + 40 * i;
        if (image.compare(header, 6, std::string(".rdata", 6)) != 0) continue;
        uint64_t virtualSize = littleEndian(image, header + 8, 4), rva = littleEndian(image, header + 12, 4);
        uint64_t rawOffset = littleEndian(image, header + 20, 4);
        uint64_t start = (virtualSize + 15) & ~uint64_t(15), nameAt = start + 64;
        image.replace(rawOffset + start, 64, 64, '\0');
        putLittleEndian(image, rawOffset + start, 4, rvaBased ? 1 : 0);
        putLittleEndian(image, rawOffset + start + 4, 4, (rvaBased ? 0 : imageBase) + rva + nameAt);
        image.replace(rawOffset + nameAt, dll.size() + 1, dll + '\0');
        putLittleEndian(image, optional + 112 + 13 * 8, 4, rva + start);
        putLittleEndian(image, optional + 112 + 13 * 8 + 4, 4, 64);
        return image;
    }
    ADD_FAILURE() << "no .rdata section";
    return image;
}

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

// A delay-loaded DLL fails a start only when the program first calls it,
// but it fails then: it is named as well, in both forms of the table.
TEST_F(ImportCheck, ADelayLoadedImportIsFollowedToo) {
    ASSERT_TRUE(writeFile(root + "/app/wined3d.dll", readFile(std::string(WINE_DLLS) + "/wined3d.dll")));
    for (bool rvaBased : {true, false}) {
        SCOPED_TRACE(rvaBased ? "RVA" : "address");
        unlink((root + "/app/Later.dll").c_str());
        ASSERT_TRUE(writeFile(root + "/app/notepad.exe",
                              withDelayImport(readFile(std::string(WINE_DLLS) + "/notepad.exe"), "later.dll", rvaBased)));
        ProgramRun missing = pack({});
        EXPECT_EQ(missing.exitCode, 0) << describeRun(missing);
        EXPECT_EQ(missing.err, "tarqen pack: warning: " + root + "/app/notepad.exe imports later.dll (delay-loaded), "
                               "which is neither in the folder nor a DLL of Windows\n");
        ASSERT_TRUE(writeFile(root + "/app/Later.dll", "present"));
        ProgramRun present = pack({"--strict"});
        EXPECT_EQ(present.exitCode, 0) << describeRun(present);
        EXPECT_EQ(present.err, "");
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
