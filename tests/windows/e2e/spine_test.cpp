// Real launcher executables built around malformed attached data, and
// with a damaged settings record.
#include <windows.h>
#include <string.h>

#include <gtest/gtest.h>

#include "image_settings_record.h"
#include "launcher_runs.h"
#include "process_run.h"

TEST(Spine, MalformedHeaderIsReportedOnStandardOutputWithExitCode2) {
    ProcessResult result = runProcess(commandLineOf({windowsPathOfUnix(MALFORMED_HEADER_LAUNCHER)}));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.standardError, "");
}

// A settings record that a damaged image carries ends the start as a
// damaged header does, before anything is read through it: the header
// message on standard output, exit code 2, no application started. The
// image is a sound packed one (the probe) with one field of its record
// changed.
TEST(Spine, DamagedSettingsRecordIsReportedAsTheHeader) {
    std::string sound = readWholeFile(launcherPath("probe"));
    ASSERT_GT(sound.size(), 4096u);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(sound.data());
    const IMAGE_NT_HEADERS* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(sound.data() + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    size_t record = 0;
    for (unsigned i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        if (memcmp(section->Name, ".tarqen", 8) == 0) record = section->PointerToRawData;
    }
    ASSERT_NE(record, 0u);
    struct Case {
        const char* what;
        size_t offset;
        uint64_t value;
        int count;
    };
    const Case cases[] = {
        {"signature", settingsSignatureOffset + 7, '3', 1},
        {"size", settingsRecordSizeOffset, 64, 4},
        {"unknown flag", settingsFlagsOffset, 0x10, 4},
        {"one worker", settingsWorkersOffset, 1, 4},
        {"65 workers", settingsWorkersOffset, 65, 4},
        {"data outside the image", settingsAttachedDataRvaOffset, 0x7FFFFFF0, 4},
        {"data longer than the image", settingsAttachedDataLengthOffset, uint64_t(1) << 40, 8},
        {"target spec without its end", settingsTargetSpecOffset, 0, 0},
    };
    std::wstring damaged = endToEndFile("damaged_record_launcher.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = sound;
        if (c.count == 0) {
            for (size_t i = 0; i < settingsTargetSpecCapacity; ++i) image[record + c.offset + 2 * i] = 'x';
        }
        for (int i = 0; i < c.count; ++i) image[record + c.offset + i] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
        ASSERT_TRUE(writeWholeFile(damaged, image));
        ProcessResult result = runProcess(commandLineOf({damaged}));
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(result.standardOutput, "Error, couldn't find attached data header.\r\n");
        EXPECT_EQ(result.standardError, "");
    }
    DeleteFileW(damaged.c_str());
}
