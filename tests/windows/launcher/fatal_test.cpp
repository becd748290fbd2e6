// The reports, each raised in a real child process with standard output and
// standard error redirected to two files: exact text, channel and exit code.
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "fatal.h"
#include "process_run.h"

namespace {

// The C runtime's abort ends the process with code 3.
const uint32_t abortExitCode = 3;

struct ReportCase {
    const wchar_t* report;
    uint32_t exitCode;
    std::string standardOutput;
    std::string standardError;
};

TEST(Reports, LandOnTheirChannelWithTheirExitCode) {
    // Wine's text for ERROR_FILE_NOT_FOUND ends in CR LF; the report drops it.
    std::string fileNotFound = systemTextOf(ERROR_FILE_NOT_FOUND);
    ASSERT_GE(fileNotFound.size(), 2u);
    ASSERT_EQ(fileNotFound.substr(fileNotFound.size() - 2), "\r\n") << "the trimming needs a text with CR LF";
    std::string trimmed = fileNotFound.substr(0, fileNotFound.size() - 2);
    std::string tooManyOpenFiles = systemTextOf(ERROR_TOO_MANY_OPEN_FILES);
    while (!tooManyOpenFiles.empty() && (tooManyOpenFiles.back() == '\n' || tooManyOpenFiles.back() == '\r')) {
        tooManyOpenFiles.pop_back();
    }
    const ReportCase cases[] = {
        {L"plain", 2, "Error, couldn't find attached data header.\r\n", ""},
        {L"system-with-text", 2, "", "Error, couldn't launch child ([Error 2] " + trimmed + ")\r\n"},
        {L"system-without-text", 2, "", "Error, load DLL. ([Error 3758096385] <unknown>)\r\n"},
        {L"expansion", abortExitCode, "",
         "Error, couldn't runtime expand spec 'C:\\x\\{NOPE}'.\r\n"},
        {L"open", 2, "", "Error, failed to open 'C:\\x\\a b.txt' for writing.\r\n"},
        // A unit that no code page holds (a lone surrogate) comes out as '?',
        // and the line still ends.
        {L"open-unprintable", 2, "", "Error, failed to open 'C:\\x\\a?b.txt' for writing.\r\n"},
        {L"expansion-unprintable", abortExitCode, "", "Error, couldn't runtime expand spec 'C:\\?\\{NOPE}'.\r\n"},
        {L"open-for-reading", 2, "",
         "Error, failed to open 'C:\\x\\a b.txt' for reading. ([Error 4] " + tooManyOpenFiles + ")\r\n"},
        {L"link", 2, "", "Error, 'C:\\x\\link' on the way to the target directory is a link.\r\n"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.report));
        ProcessResult result = runProcess(commandLineOf({ownProgramPath(), L"--report", c.report}));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.standardOutput, c.standardOutput);
        // abort adds the C runtime's own notice behind the report.
        if (c.exitCode == abortExitCode) {
            EXPECT_EQ(result.standardError.substr(0, c.standardError.size()), c.standardError);
        } else {
            EXPECT_EQ(result.standardError, c.standardError);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--report") == 0) {
        std::string report = argv[2];
        if (report == "plain") fatalError(attachedDataHeaderNotFound);
        if (report == "system-with-text") fatalSystemError(childNotLaunched, ERROR_FILE_NOT_FOUND);
        if (report == "system-without-text") fatalSystemError(applicationDllNotLoaded, 0xE0000001);
        if (report == "expansion") fatalExpansionError(L"C:\\x\\{NOPE}");
        if (report == "open") fatalOpenForWriting(L"C:\\x\\a b.txt");
        if (report == "open-unprintable") fatalOpenForWriting(L"C:\\x\\a\xD800" L"b.txt");
        if (report == "expansion-unprintable") fatalExpansionError(L"C:\\\xD800\\{NOPE}");
        if (report == "open-for-reading") {
            fatalPathSystemError(fileNotOpenedForReading, L"C:\\x\\a b.txt", ERROR_TOO_MANY_OPEN_FILES);
        }
        if (report == "link") fatalWithInsert(targetLevelIsLink, L"C:\\x\\link");
        return 99;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
