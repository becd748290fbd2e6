// The reader of the attached data, driven through real processes: each case
// runs this program again as a child that walks one blob, so the header
// message, its channel and the exit code are seen as a user sees them.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "attached_data.h"
#include "attached_data_builder.h"
#include "process_run.h"

namespace {

const char headerMessage[] = "Error, couldn't find attached data header.\r\n";

// Child side: walk the table the way a run does and describe every entry.
// The digest record is checked before any entry is read, its count after
// the last.
int walkBlob(const std::string& blob) {
    attachedDataPointer = reinterpret_cast<const unsigned char*>(blob.data());
    attachedDataSize = blob.size();
    validatePayloadHeader();
    locateDigestRecord();
    verifyAttachedDataDigest();
    printf("header accepted\n");
    fflush(stdout);
    uint64_t entries = 0;
    if (payloadReader.header.tableSize != 0) {
        for (;; ++entries) {
            const unsigned char* before = payloadReader.tableCursor;
            PayloadEntry entry = readNextEntry();
            printf("entry flags=%u size=%llu units=%zu advance=%td\n", entry.flags,
                   static_cast<unsigned long long>(entry.size), entry.nameUnits, payloadReader.tableCursor - before);
            fflush(stdout);
            if (entry.flags & entryFlagLastEntry) break;
        }
        ++entries;
        checkTableEnd();
    }
    checkDigestCount(entries);
    if (payloadReader.header.tableSize != 0) printf("table end\n");
    return 0;
}

ProcessResult walkInChild(const std::string& blob) {
    std::wstring file = freshScratchDirectory(L"reader") + L"\\blob";
    writeWholeFile(file, blob);
    return runProcess(commandLineOf({ownProgramPath(), L"--walk", file}));
}

std::wstring nameOfUnits(size_t units) {
    return std::wstring(units, L'n');
}

struct ReaderCase {
    const char* description;
    std::string blob;
    // Standard output of the walk; a rejected blob ends with the header message.
    std::string expectedOutput;
};

std::string accepted(const std::string& entries) {
    return "header accepted\r\n" + entries + "table end\r\n";
}

std::vector<ReaderCase> readerCases() {
    std::wstring second = L"s";
    std::wstring emptySecond;
    std::string oneEntry = tableEntry(entryFlagLastEntry, 3, L"a");
    std::string firstOfTwo = tableEntry(0, 1, L"a");
    std::string name4095 = tableEntry(entryFlagLastEntry, 0, nameOfUnits(4095));
    // The 28-byte first entry of a real build: "gui.dll" with 39,076,352 bytes.
    std::string guiDll = tableEntry(0, 0x02544200, L"gui.dll");
    std::string lastEntry = "entry flags=4 size=3 units=1 advance=16\r\n";
    // The reader checks the record and the data digest; the entry digests
    // are the host run's to check.
    std::string sealed = withDigestRecord(attachedDataOf(oneEntry, "xyz"), {7});
    std::string changedUnderDigest = sealed;
    changedUnderDigest[16 + 12] = 'b';
    std::string changedDigest = sealed;
    changedDigest[sealed.size() - 9] ^= 0x01;
    std::string damagedStartMark = sealed;
    damagedStartMark[16 + oneEntry.size() + 3] ^= 0x01;
    std::string oddRecord = sealed.substr(0, sealed.size() - 8) + "x" + sealed.substr(sealed.size() - 8);
    std::string streamIntoRecord = sealed;
    streamIntoRecord[8] = 3 + 8;
    return {
        {"15 bytes", std::string(15, '\0'), headerMessage},
        {"16 bytes, empty table", std::string(16, '\0'), "header accepted\r\n"},
        {"table fills the data exactly", attachedDataOf(oneEntry), accepted(lastEntry)},
        {"table one byte beyond the data",
         littleEndian(oneEntry.size() + 1, 8) + littleEndian(0, 8) + oneEntry, headerMessage},
        {"stream fills the rest exactly", attachedDataOf(oneEntry, "xyz"), accepted(lastEntry)},
        {"stream one byte beyond the data",
         littleEndian(oneEntry.size(), 8) + littleEndian(4, 8) + oneEntry + "xyz", headerMessage},
        {"bytes behind the stream are ignored", attachedDataOf(oneEntry, "xyz", "trailing"), accepted(lastEntry)},
        {"name of 4095 units", attachedDataOf(name4095),
         accepted("entry flags=4 size=0 units=4095 advance=8204\r\n")},
        {"name of 4096 units without NUL",
         attachedDataOf(littleEndian(4, 4) + littleEndian(0, 8) + utf16Units(nameOfUnits(4096)) +
                        std::string(2, '\0')),
         "header accepted\r\n" + std::string(headerMessage)},
        {"empty name", attachedDataOf(tableEntry(entryFlagLastEntry, 0, L"")),
         "header accepted\r\n" + std::string(headerMessage)},
        {"name whose NUL lies behind the table end",
         attachedDataOf(littleEndian(4, 4) + littleEndian(0, 8) + utf16Units(L"ab"), std::string(2, '\0')),
         "header accepted\r\n" + std::string(headerMessage)},
        {"fewer than 12 bytes left", attachedDataOf(std::string(11, '\0')),
         "header accepted\r\n" + std::string(headerMessage)},
        {"flags 1 behave as flags 0",
         attachedDataOf(tableEntry(1, 1, L"a") + oneEntry),
         accepted("entry flags=1 size=1 units=1 advance=16\r\n" + lastEntry)},
        {"flags 5: an ordinary last entry", attachedDataOf(tableEntry(5, 2, L"ab")),
         accepted("entry flags=5 size=2 units=2 advance=18\r\n")},
        {"flags 8 are invalid", attachedDataOf(tableEntry(8, 0, L"a")),
         "header accepted\r\n" + std::string(headerMessage)},
        {"valid second string is skipped",
         attachedDataOf(tableEntry(entryFlagHasSecondString | entryFlagLastEntry, 1, L"a", &second)),
         accepted("entry flags=6 size=1 units=1 advance=20\r\n")},
        {"empty second string",
         attachedDataOf(tableEntry(entryFlagHasSecondString | entryFlagLastEntry, 1, L"a", &emptySecond)),
         "header accepted\r\n" + std::string(headerMessage)},
        {"second string whose NUL lies behind the table end",
         attachedDataOf(tableEntry(entryFlagHasSecondString | entryFlagLastEntry, 1, L"a") + utf16Units(L"s")),
         "header accepted\r\n" + std::string(headerMessage)},
        {"no entry carries lastEntry", attachedDataOf(firstOfTwo),
         "header accepted\r\nentry flags=0 size=1 units=1 advance=16\r\n" + std::string(headerMessage)},
        {"bytes behind the lastEntry entry", attachedDataOf(oneEntry + "x"),
         "header accepted\r\n" + lastEntry + headerMessage},
        {"the 28-byte first entry", attachedDataOf(guiDll + oneEntry),
         accepted("entry flags=0 size=39076352 units=7 advance=28\r\n" + lastEntry)},
        // The digest record behind the stream, checked before any entry.
        {"a sound digest record", sealed, accepted(lastEntry)},
        {"a digest record of an empty table", withDigestRecord(std::string(16, '\0'), {}), "header accepted\r\n"},
        {"a table byte changed under the digest", changedUnderDigest, headerMessage},
        {"the data digest itself changed", changedDigest, headerMessage},
        {"the end mark cut short", sealed.substr(0, sealed.size() - 1), headerMessage},
        {"the start mark damaged", damagedStartMark, headerMessage},
        {"a record of no whole number of digests", oddRecord, headerMessage},
        {"the stream size moved into the record", streamIntoRecord, headerMessage},
        {"two digests for one entry", withDigestRecord(attachedDataOf(oneEntry, "xyz"), {1, 2}),
         "header accepted\r\n" + lastEntry + headerMessage},
    };
}

TEST(AttachedDataReader, WalksOrRejectsEachBlobAsSpecified) {
    for (const ReaderCase& c : readerCases()) {
        SCOPED_TRACE(c.description);
        ProcessResult result = walkInChild(c.blob);
        bool rejected = c.expectedOutput.size() >= strlen(headerMessage) &&
                        c.expectedOutput.compare(c.expectedOutput.size() - strlen(headerMessage),
                                                 std::string::npos, headerMessage) == 0;
        EXPECT_EQ(result.exitCode, rejected ? 2u : 0u);
        EXPECT_EQ(result.standardOutput, c.expectedOutput);
        EXPECT_EQ(result.standardError, "");
    }
}

// The table-size bound needs more than 256 MiB of data to be reached before
// the length check; the child builds such a blob in memory.
TEST(AttachedDataReader, TableSizeBoundIsExclusiveAbove0x10000000) {
    for (uint64_t tableSize : {uint64_t(0x10000000), uint64_t(0x10000001)}) {
        ProcessResult result = runProcess(commandLineOf({ownProgramPath(), L"--large-table",
                                                         std::to_wstring(tableSize)}));
        if (tableSize == 0x10000000) {
            // Accepted, then the zeros behind the header make an empty name.
            EXPECT_EQ(result.standardOutput, "header accepted\r\n" + std::string(headerMessage));
        } else {
            EXPECT_EQ(result.standardOutput, headerMessage);
        }
        EXPECT_EQ(result.exitCode, 2u);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--walk") == 0) {
        std::string blob = readWholeFile(widenUtf8(argv[2]));
        return walkBlob(blob);
    }
    if (argc == 3 && strcmp(argv[1], "--large-table") == 0) {
        uint64_t tableSize = strtoull(argv[2], nullptr, 10);
        std::string blob(16 + 0x10000001, '\0');
        memcpy(blob.data(), littleEndian(tableSize, 8).data(), 8);
        return walkBlob(blob);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
