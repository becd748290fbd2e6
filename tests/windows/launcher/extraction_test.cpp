// The extraction, driven through real processes: each case builds attached
// data around a real zstd stream, and this program runs again as a child that
// extracts it exactly as a launcher run does (header, decoder, the table walk
// with path composition, second-string rejection and extraction, end check,
// release). The parent checks the files on disk, both outputs and the exit code.
// Frame header queries for the fixtures.
#define ZSTD_STATIC_LINKING_ONLY
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "attached_data.h"
#include "attached_data_builder.h"
#include "extraction.h"
#include "file_tree.h"
#include "process_run.h"
#include "run_sequence.h"
#include "run_state.h"

namespace {

const char decodeMessage[] = "Error, couldn't decode attached data.\r\n";
const char headerMessage[] = "Error, couldn't find attached data header.\r\n";
const char extractedLine[] = "extracted\r\n";

// Child side: a launcher run's header check, decoding and table walk over
// the blob, with the run's own walk.
int extractBlob(const std::string& blob, const std::wstring& directory) {
    attachedDataPointer = reinterpret_cast<const unsigned char*>(blob.data());
    attachedDataSize = blob.size();
    wcscpy(targetDirectory, directory.c_str());
    validatePayloadHeader();
    locateDigestRecord();
    verifyAttachedDataDigest();
    InterlockedExchange(&cleanupAllowed, 1);
    setUpDecoder();
    walkFileTable();
    releaseDecoder();
    printf("extracted\n");
    return 0;
}

struct PayloadFile {
    std::wstring name;
    std::string content;
};

struct CompressOptions {
    int level = 3;
    int windowLog = 0;
    bool longDistance = false;
    bool checksum = true;
};

// One zstd frame as the packer makes them: a content checksum, no content
// size.
std::string compressFrame(const std::string& data, const CompressOptions& options = {}) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    if (options.windowLog) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.windowLog);
    if (options.longDistance) ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    ZSTD_inBuffer input = {data.data(), data.size(), 0};
    ZSTD_outBuffer output = {frame.data(), frame.size(), 0};
    size_t left = 0;
    do {
        left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    } while (left != 0 && !ZSTD_isError(left));
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(left));
    frame.resize(output.pos);
    return frame;
}

// A table listing files in order, the last one marked.
std::string tableOf(const std::vector<PayloadFile>& files) {
    std::string table;
    for (size_t i = 0; i < files.size(); ++i) {
        table += tableEntry(i + 1 == files.size() ? entryFlagLastEntry : 0, files[i].content.size(), files[i].name);
    }
    return table;
}

std::string concatenated(const std::vector<PayloadFile>& files) {
    std::string all;
    for (const PayloadFile& file : files) all += file.content;
    return all;
}

// Bytes that compress to about half: literals and matches both occur.
std::string sampleContent(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& byte : content) byte = char('a' + random() % 16);
    return content;
}

// Bytes that do not compress: the stream is made of raw blocks.
std::string randomContent(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& byte : content) byte = char(random());
    return content;
}

ProcessResult extractInChild(const std::string& blob, const std::wstring& target) {
    std::wstring blobFile = freshScratchDirectory(L"extraction-blob") + L"\\blob";
    EXPECT_TRUE(writeWholeFile(blobFile, blob));
    return runProcess(commandLineOf({ownProgramPath(), L"--extract", blobFile, target}));
}

// Every file and directory below root, relative, with the size of each file
// (directories as -1).
void listTree(const std::wstring& root, std::map<std::wstring, long long>& tree) {
    walkTree(root, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        tree[relative] = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
                             ? -1
                             : (long long)entry.nFileSizeHigh << 32 | entry.nFileSizeLow;
    });
}

void expectFilesOnDisk(const std::wstring& target, const std::vector<PayloadFile>& files) {
    for (const PayloadFile& file : files) {
        SCOPED_TRACE(narrowUtf8(file.name));
        std::string onDisk = readWholeFile(target + L"\\" + file.name);
        EXPECT_EQ(onDisk.size(), file.content.size());
        EXPECT_TRUE(onDisk == file.content);
    }
}

// The sizes that matter: around one write piece (32 KiB) and one decode
// window (128 KiB), empty, one byte and several MiB.
std::vector<PayloadFile> roundTripFiles() {
    std::vector<PayloadFile> files;
    const size_t sizes[] = {0, 1, 32767, 32768, 32769, 131071, 131072, 131073, 5 * 1024 * 1024 + 7};
    unsigned seed = 1;
    for (size_t size : sizes) {
        std::wstring sizeText = std::to_wstring(size);
        files.push_back({L"top_" + sizeText, sampleContent(size, seed++)});
        files.push_back({L"bin\\raw\\r_" + sizeText, randomContent(size, seed++)});
    }
    files.push_back({L"bin\\deeper\\still\\deeper\\leaf.dll", sampleContent(70000, seed++)});
    files.push_back({L"empty", ""});
    return files;
}

TEST(Extraction, RoundTripLeavesExactlyThePackedFiles) {
    std::vector<PayloadFile> files = roundTripFiles();
    std::wstring target = freshScratchDirectory(L"round-trip") + L"\\run_1";
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), compressFrame(concatenated(files))),
                                          target);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, extractedLine);
    EXPECT_EQ(result.exitCode, 0u);
    expectFilesOnDisk(target, files);
    std::map<std::wstring, long long> expected = {{L"bin", -1},         {L"bin\\raw", -1},
                                                  {L"bin\\deeper", -1}, {L"bin\\deeper\\still", -1},
                                                  {L"bin\\deeper\\still\\deeper", -1}};
    for (const PayloadFile& file : files) expected[file.name] = (long long)file.content.size();
    std::map<std::wstring, long long> onDisk;
    listTree(target, onDisk);
    EXPECT_EQ(onDisk, expected);
}

// The target directory does not exist yet, several levels below an existing
// folder: the run creates it and the levels on its way.
TEST(Extraction, CreatesTheMissingTargetDirectoryChain) {
    std::vector<PayloadFile> files = {{L"only", "x"}};
    std::wstring target = freshScratchDirectory(L"chain") + L"\\Velmora\\Quisset\\run_2";
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), compressFrame("x")), target);
    EXPECT_EQ(result.standardOutput, extractedLine);
    EXPECT_EQ(readWholeFile(target + L"\\only"), "x");
}

struct StreamCase {
    const char* description;
    std::vector<PayloadFile> files;
    std::string stream;
};

// Streams that are valid, each made differently: the files' bytes must come
// out whole whatever the frame layout.
std::vector<StreamCase> validStreamCases() {
    std::vector<StreamCase> cases;
    {
        // Frames cut across file boundaries: a file begins in one frame and
        // ends in the next; one frame is empty.
        std::vector<PayloadFile> files = {{L"a", sampleContent(200000, 11)},
                                          {L"b", randomContent(90000, 12)},
                                          {L"c", sampleContent(300001, 13)}};
        std::string all = concatenated(files);
        std::string stream = compressFrame(all.substr(0, 150000)) + compressFrame("") +
                             compressFrame(all.substr(150000, 200000)) + compressFrame(all.substr(350000));
        cases.push_back({"several concatenated frames", files, stream});
    }
    {
        // A frame that decodes to nothing may follow the last byte.
        std::vector<PayloadFile> files = {{L"a", sampleContent(100000, 21)}, {L"b", sampleContent(5, 22)}};
        cases.push_back({"an empty frame behind the last", files, compressFrame(concatenated(files)) + compressFrame("")});
    }
    {
        // Raw blocks that end exactly with a full window, then a file in a
        // frame of its own: the decoder call that empties the first frame
        // fills the window.
        std::vector<PayloadFile> files = {{L"raw", randomContent(3 * 131072, 31)}, {L"next", "tail"}};
        cases.push_back({"raw blocks ending on a full window", files,
                         compressFrame(files[0].content) + compressFrame(files[1].content)});
    }
    {
        // Frames that declare no checksum are taken as they are.
        std::vector<PayloadFile> files = {{L"a", sampleContent(150000, 25)}, {L"b", randomContent(7, 26)}};
        CompressOptions options;
        options.checksum = false;
        cases.push_back({"frames without a checksum", files,
                         compressFrame(files[0].content, options) + compressFrame(files[1].content, options)});
    }
    return cases;
}

// Streams that do not end with the last entry: decoded bytes beyond it, in
// its frame or in a frame behind it, input that is no frame, a frame behind
// it that is cut short. The files are written whole; then the stream's end
// is refused with the decode message, before any child is started.
std::vector<StreamCase> streamsBeyondTheTable() {
    std::vector<PayloadFile> files = {{L"a", sampleContent(100000, 21)}, {L"b", sampleContent(5, 22)}};
    std::string all = concatenated(files);
    std::string further = compressFrame(sampleContent(1000, 24));
    return {
        {"the last frame holding more than the sizes", files, compressFrame(all + sampleContent(400000, 23))},
        {"a frame of bytes behind the last", files, compressFrame(all) + further},
        {"bytes behind the last frame", files, compressFrame(all) + "not a frame at all"},
        {"a frame cut short behind the last", files, compressFrame(all) + further.substr(0, further.size() / 2)},
    };
}

// Extracts each case in a child: every file whole on disk, then the end of
// the run with output on standard output and exitCode.
void expectEachStreamEndsWith(const std::vector<StreamCase>& cases, const wchar_t* scratch,
                              const std::string& output, uint32_t exitCode) {
    int index = 0;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.description);
        std::wstring target = freshScratchDirectory(scratch) + L"\\run_" + std::to_wstring(index++);
        ProcessResult result = extractInChild(attachedDataOf(tableOf(c.files), c.stream), target);
        EXPECT_EQ(result.standardOutput, output);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, exitCode);
        expectFilesOnDisk(target, c.files);
    }
}

TEST(Extraction, ValidStreamsDecodeAsOneStream) {
    expectEachStreamEndsWith(validStreamCases(), L"streams", extractedLine, 0);
}

TEST(Extraction, AStreamThatDoesNotEndWithTheLastEntryEndsWithTheDecodeMessage) {
    expectEachStreamEndsWith(streamsBeyondTheTable(), L"beyond", decodeMessage, 2);
}

// The largest window that the decoder's defaults admit: a frame whose header
// asks for 128 MiB and whose second copy of a random block refers back 122 MiB.
TEST(Extraction, WindowOf128MiBDecodes) {
    std::string repeated = randomContent(8 << 20, 41);
    std::vector<PayloadFile> files = {{L"first", repeated},
                                      {L"middle", sampleContent(114 << 20, 42)},
                                      {L"second", repeated}};
    CompressOptions options;
    options.level = 1;
    options.windowLog = 27;
    options.longDistance = true;
    std::string stream = compressFrame(concatenated(files), options);
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, stream.data(), stream.size()), 0u);
    ASSERT_EQ(header.windowSize, 128ull << 20);
    // The second copy costs next to nothing only through a match 122 MiB back.
    ASSERT_LT(stream.size(), (8u << 20) + (114u << 20) * 6 / 10);
    std::wstring target = freshScratchDirectory(L"window") + L"\\run";
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), stream), target);
    EXPECT_EQ(result.standardOutput, extractedLine);
    EXPECT_EQ(result.exitCode, 0u);
    expectFilesOnDisk(target, files);
}

TEST(Extraction, SizesBeyondTheStreamEndWithTheDecodeMessage) {
    std::vector<PayloadFile> files = {{L"complete", sampleContent(1000, 51)},
                                      {L"dir\\partial", randomContent(300000, 52)}};
    // The stream holds only 200,000 bytes of the second file: six whole
    // pieces of 32 KiB reach the disk, the seventh cannot be filled.
    std::string stream = compressFrame(files[0].content + files[1].content.substr(0, 200000));
    std::wstring target = freshScratchDirectory(L"short-stream") + L"\\run";
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), stream), target);
    EXPECT_EQ(result.standardOutput, decodeMessage);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_TRUE(readWholeFile(target + L"\\complete") == files[0].content);
    EXPECT_TRUE(readWholeFile(target + L"\\dir\\partial") == files[1].content.substr(0, 6 * 32768));
}

TEST(Extraction, CorruptStreamEndsWithTheDecodeMessage) {
    std::vector<PayloadFile> files = {{L"a", sampleContent(50000, 61)}};
    std::string badMagic = compressFrame(files[0].content);
    badMagic[0] ^= 0x55;
    // A block header claiming a reserved block type.
    std::string badBlock = compressFrame(files[0].content);
    size_t blockHeader = ZSTD_frameHeaderSize(badBlock.data(), badBlock.size());
    badBlock[blockHeader] = char(badBlock[blockHeader] | 0x06);
    // The checksum itself damaged, or cut short: the file's bytes are all
    // there, but the frame does not end as it says.
    std::string badChecksum = compressFrame(files[0].content);
    badChecksum.back() ^= 0x10;
    std::string cutChecksum = compressFrame(files[0].content);
    cutChecksum.resize(cutChecksum.size() - 2);
    for (const std::string& stream : {badMagic, badBlock, badChecksum, cutChecksum}) {
        std::wstring target = freshScratchDirectory(L"corrupt") + L"\\run";
        ProcessResult result = extractInChild(attachedDataOf(tableOf(files), stream), target);
        EXPECT_EQ(result.standardOutput, decodeMessage);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, 2u);
    }
}

// Files are created new: a second entry of the same name (in another
// letter case) is not written over the first, and a file cannot be a
// directory.
TEST(Extraction, FileThatCannotBeOpenedIsReportedWithItsPath) {
    struct Case {
        const char* description;
        std::vector<PayloadFile> files;
        std::wstring refused;
    };
    const Case cases[] = {
        {"the same name twice", {{L"first", "1234"}, {L"FIRST", "abc"}}, L"FIRST"},
        {"a file on the way", {{L"first", "1234"}, {L"first\\inner", "abc"}}, L"first\\inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::wstring target = freshScratchDirectory(L"open-failure") + L"\\run";
        ProcessResult result = extractInChild(attachedDataOf(tableOf(c.files), compressFrame("1234abc")), target);
        EXPECT_EQ(result.standardError,
                  "Error, failed to open '" + narrowUtf8(target + L"\\" + c.refused) + "' for writing.\r\n");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_EQ(readWholeFile(target + L"\\first"), "1234");
    }
}

// Names that would leave the target directory, or that Windows would store
// as something else, as the second of three entries: the whole table is
// checked first, so nothing at all is written, neither in the sandbox two
// levels above the target nor beside it.
TEST(Extraction, HostileNamesExtractNothing) {
    const std::wstring hostile[] = {
        L"..\\x", L"a\\..\\..\\x", L"../x", L"a/b", L"\\x", L"a\\\\b", L"a\\", L".", L"..", L"a\\.\\b",
        L"C:x", L"C:\\x", L"x:s", L"NUL", L"lib\\com1.txt", L"nul .txt", L"CONOUT$", L"COM\u00B9",
        L"a.", L"a ", L"dir.\\b", L"a\x01" L"b", L"a\tb", L"a*b", L"a?b", L"a\"b", L"a<b", L"a>b", L"a|b",
    };
    for (const std::wstring& name : hostile) {
        SCOPED_TRACE(narrowUtf8(name));
        std::wstring parent = freshScratchDirectory(L"hostile");
        std::wstring sandbox = parent + L"\\sandbox";
        ASSERT_TRUE(CreateDirectoryW(sandbox.c_str(), nullptr));
        std::vector<PayloadFile> files = {{L"app.dll", "MZ"}, {name, "evil"}, {L"last", "z"}};
        ProcessResult result = extractInChild(attachedDataOf(tableOf(files), compressFrame("MZevilz")),
                                              sandbox + L"\\one\\run");
        EXPECT_EQ(result.standardOutput, headerMessage);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, 2u);
        std::map<std::wstring, long long> onDisk;
        listTree(parent, onDisk);
        EXPECT_EQ(onDisk, (std::map<std::wstring, long long>{{L"sandbox", -1}}));
    }
}

// What the same rules let through.
TEST(Extraction, NamesWithinTheRulesExtract) {
    std::vector<PayloadFile> files = {
        {L"\u00fcbersicht\\\u65e5\u672c\u8a9e \U0001F4E6.txt", "non-ASCII"},
        {L"inner blanks\\a b c.txt", "blanks"},
        {L"one\\two\\three\\leaf", "three levels"},
        {L".hidden", "leading dot"},
        {L"a..b", "inner dots"},
        {L"COM10", "no device"},
        {L"nul_x.txt", "no device either"},
        {L"CONIN", "nor this"},
    };
    std::wstring target = freshScratchDirectory(L"within-rules") + L"\\run";
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), compressFrame(concatenated(files))), target);
    EXPECT_EQ(result.standardOutput, extractedLine);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitCode, 0u);
    expectFilesOnDisk(target, files);
}

// A directory planted where the target directory will be, or a link on its
// way, is someone else's: the run writes nothing there and reports its
// first file, or the link by its own path. Wine cannot make an NTFS
// junction (nor a link through CreateSymbolicLinkW); a Unix symlink, which
// Wine shows as a reparse point, stands for both.
TEST(Extraction, PlantedTargetOrLinkOnTheWayIsRefused) {
    std::vector<PayloadFile> files = {{L"first.dll", "MZ"}, {L"sub\\second", "2"}};
    std::string blob = attachedDataOf(tableOf(files), compressFrame("MZ2"));
    auto expectRefused = [&](const std::wstring& target, const ProcessResult& result) {
        EXPECT_EQ(result.standardError,
                  "Error, failed to open '" + narrowUtf8(target) + "\\first.dll' for writing.\r\n");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.exitCode, 2u);
    };
    {
        SCOPED_TRACE("planted directory");
        std::wstring target = freshScratchDirectory(L"planted") + L"\\run";
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        expectRefused(target, extractInChild(blob, target));
        std::map<std::wstring, long long> inside;
        listTree(target, inside);
        EXPECT_TRUE(inside.empty());
    }
    {
        SCOPED_TRACE("planted file");
        std::wstring target = freshScratchDirectory(L"planted-file") + L"\\run";
        ASSERT_TRUE(writeWholeFile(target, "mine"));
        expectRefused(target, extractInChild(blob, target));
        EXPECT_EQ(readWholeFile(target), "mine");
    }
    std::wstring links = windowsPathOfUnix(UNIX_FIXTURES_DIR) + L"\\links";
    if (!pathExists(links + L"\\planted")) {
        GTEST_SKIP() << "links\\planted is missing: the CTest fixture tests/windows/extraction/unix_fixtures.sh "
                        "makes it";
    }
    ASSERT_EQ(GetFileAttributesW((links + L"\\planted").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              DWORD(FILE_ATTRIBUTE_REPARSE_POINT));
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    {
        SCOPED_TRACE("link on the way");
        std::wstring target = links + L"\\planted\\deeper\\run_" + tag;
        ProcessResult result = extractInChild(blob, target);
        EXPECT_EQ(result.standardError,
                  "Error, '" + narrowUtf8(links) + "\\planted' on the way to the target directory is a link.\r\n");
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_FALSE(pathExists(links + L"\\reach\\deeper"));
    }
    // Managed machines redirect the user's folders with junctions: a link
    // that is the temporary folder, or lies on the way to it, is accepted.
    for (const std::wstring& temporary : {links + L"\\planted", links + L"\\planted\\temp_" + tag}) {
        SCOPED_TRACE(narrowUtf8(temporary));
        std::wstring target = temporary + L"\\run_" + tag;
        ProcessOptions options;
        options.environment[L"TMP"] = temporary;
        options.environment[L"TEMP"] = temporary;
        std::wstring blobFile = freshScratchDirectory(L"extraction-blob") + L"\\blob";
        ASSERT_TRUE(writeWholeFile(blobFile, blob));
        ProcessResult result =
            runProcess(commandLineOf({ownProgramPath(), L"--extract", blobFile, target}), options);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.standardOutput, extractedLine);
        EXPECT_EQ(readWholeFile(target + L"\\sub\\second"), "2");
        DeleteFileW((target + L"\\sub\\second").c_str());
        DeleteFileW((target + L"\\first.dll").c_str());
        RemoveDirectoryW((target + L"\\sub").c_str());
        RemoveDirectoryW(target.c_str());
    }
    RemoveDirectoryW((links + L"\\reach\\temp_" + tag).c_str());
}

// One damaged byte in the middle of a file's bytes, inside a raw block where
// only the content checksum can see it: the run ends with the decode
// message after the last entry. The same damage in a frame without a
// checksum goes unseen, as before.
TEST(Extraction, DamagedFileBytesEndWithTheDecodeMessage) {
    std::vector<PayloadFile> files = {{L"app.dll", randomContent(200000, 81)}, {L"data", randomContent(300, 82)}};
    std::string all = concatenated(files);
    for (bool checksum : {true, false}) {
        SCOPED_TRACE(checksum ? "with checksum" : "without checksum");
        CompressOptions options;
        options.checksum = checksum;
        std::string stream = compressFrame(all, options);
        // Random bytes stay raw: the frame holds them as they are.
        size_t at = stream.find(all.substr(100000, 64));
        ASSERT_NE(at, std::string::npos);
        stream[at] ^= 0x20;
        std::wstring target = freshScratchDirectory(L"damaged") + L"\\run";
        ProcessResult result = extractInChild(attachedDataOf(tableOf(files), stream), target);
        EXPECT_EQ(result.standardOutput, checksum ? decodeMessage : extractedLine);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, checksum ? 2u : 0u);
    }
}

// The table is checked whole before the first file: an entry with a second
// string, or a table without its end, stops the run before anything exists.
TEST(Extraction, FaultyTableIsRefusedBeforeAnythingIsWritten) {
    std::wstring second = L"second";
    const std::string tables[] = {
        tableEntry(0, 3, L"written") + tableEntry(entryFlagHasSecondString, 2, L"refused", &second) +
            tableEntry(entryFlagLastEntry, 1, L"never"),
        tableEntry(0, 3, L"written") + tableEntry(0, 3, L"no last entry"),
        tableEntry(0, 3, L"written") + tableEntry(entryFlagLastEntry, 3, L"last") + "xx",
    };
    for (const std::string& table : tables) {
        std::wstring parent = freshScratchDirectory(L"faulty-table");
        ProcessResult result = extractInChild(attachedDataOf(table, compressFrame("abcdef")), parent + L"\\run");
        EXPECT_EQ(result.standardOutput, headerMessage);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, 2u);
        std::map<std::wstring, long long> onDisk;
        listTree(parent, onDisk);
        EXPECT_TRUE(onDisk.empty());
    }
}

// T: is a tmpfs of 4 MiB that the test fixture mounts and maps as a Wine
// drive: a real file system that fills up in the middle of a file.
TEST(Extraction, WriteOnAFullDiskIsAFailedWrite) {
    if (!pathExists(L"T:\\tarqen-small-drive")) {
        GTEST_SKIP() << "the 4 MiB drive T: is not mapped: mounting a tmpfs needs root "
                        "(the CTest fixture tests/windows/extraction/unix_fixtures.sh does it)";
    }
    std::vector<PayloadFile> files = {{L"fits", randomContent(100000, 71)}, {L"huge", randomContent(8 << 20, 72)}};
    std::wstring target = L"T:\\run_" + std::to_wstring(GetCurrentProcessId());
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), compressFrame(concatenated(files))), target);
    EXPECT_EQ(result.standardError,
              systemErrorReport("Error, couldn't unpack file to target path.", ERROR_DISK_FULL));
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_TRUE(readWholeFile(target + L"\\fits") == files[0].content);
    std::string partial = readWholeFile(target + L"\\huge");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), files[1].content.size());
    DeleteFileW((target + L"\\huge").c_str());
    DeleteFileW((target + L"\\fits").c_str());
    RemoveDirectoryW(target.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--extract") == 0) {
        std::string blob = readWholeFile(widenUtf8(argv[2]));
        return extractBlob(blob, widenUtf8(argv[3]));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
