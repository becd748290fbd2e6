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
};

// One zstd frame as the packer makes them: no content size, no checksum.
std::string compressFrame(const std::string& data, const CompressOptions& options = {}) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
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
void listTree(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, long long>& tree) {
    WIN32_FIND_DATAW found;
    std::wstring base = relative.empty() ? root : root + L"\\" + relative;
    HANDLE listing = FindFirstFileW((base + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[path] = -1;
            listTree(root, path, tree);
        } else {
            tree[path] = (long long)found.nFileSizeHigh << 32 | found.nFileSizeLow;
        }
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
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
    files.push_back({L"empty_existing", ""});
    return files;
}

TEST(Extraction, RoundTripLeavesExactlyThePackedFiles) {
    std::vector<PayloadFile> files = roundTripFiles();
    std::wstring target = freshScratchDirectory(L"round-trip") + L"\\run_1";
    // An existing file of an entry's name is emptied; the target directory
    // and its ancestors come into being with the first file.
    CreateDirectoryW(target.c_str(), nullptr);
    ASSERT_TRUE(writeWholeFile(target + L"\\empty_existing", "old content"));
    RemoveDirectoryW(target.c_str());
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
    listTree(target, L"", onDisk);
    EXPECT_EQ(onDisk, expected);
}

// The target directory does not exist yet, several levels below an existing
// folder: the first file's directory chain creates it.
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
        std::vector<PayloadFile> files = {{L"a", sampleContent(100000, 21)}, {L"b", sampleContent(5, 22)}};
        std::string stream = compressFrame(concatenated(files) + sampleContent(400000, 23)) +
                             compressFrame(sampleContent(1000, 24));
        cases.push_back({"stream holding more than the sizes", files, stream});
    }
    {
        // Raw blocks that end exactly with a full window, then a file in a
        // frame of its own: the decoder call that empties the first frame
        // fills the window.
        std::vector<PayloadFile> files = {{L"raw", randomContent(3 * 131072, 31)}, {L"next", "tail"}};
        cases.push_back({"raw blocks ending on a full window", files,
                         compressFrame(files[0].content) + compressFrame(files[1].content)});
    }
    return cases;
}

TEST(Extraction, ValidStreamsDecodeAsOneStream) {
    int index = 0;
    for (const StreamCase& c : validStreamCases()) {
        SCOPED_TRACE(c.description);
        std::wstring target = freshScratchDirectory(L"streams") + L"\\run_" + std::to_wstring(index++);
        ProcessResult result = extractInChild(attachedDataOf(tableOf(c.files), c.stream), target);
        EXPECT_EQ(result.standardOutput, extractedLine);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, 0u);
        expectFilesOnDisk(target, c.files);
    }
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
    for (const std::string& stream : {badMagic, badBlock}) {
        std::wstring target = freshScratchDirectory(L"corrupt") + L"\\run";
        ProcessResult result = extractInChild(attachedDataOf(tableOf(files), stream), target);
        EXPECT_EQ(result.standardOutput, decodeMessage);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitCode, 2u);
    }
}

TEST(Extraction, FileThatCannotBeOpenedIsReportedWithItsPath) {
    std::vector<PayloadFile> files = {{L"first", "1234"}, {L"taken", "abc"}};
    std::wstring target = freshScratchDirectory(L"open-failure") + L"\\run";
    CreateDirectoryW(target.c_str(), nullptr);
    CreateDirectoryW((target + L"\\taken").c_str(), nullptr);
    ProcessResult result = extractInChild(attachedDataOf(tableOf(files), compressFrame("1234abc")), target);
    EXPECT_EQ(result.standardError, "Error, failed to open '" + narrowUtf8(target) + "\\taken' for writing.\r\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(readWholeFile(target + L"\\first"), "1234");
}

TEST(Extraction, SecondStringIsRefusedAfterEarlierEntriesWereWritten) {
    std::wstring second = L"second";
    std::string table = tableEntry(0, 3, L"written") + tableEntry(entryFlagHasSecondString, 2, L"refused", &second) +
                        tableEntry(entryFlagLastEntry, 1, L"never");
    std::wstring target = freshScratchDirectory(L"second-string") + L"\\run";
    ProcessResult result = extractInChild(attachedDataOf(table, compressFrame("abcdef")), target);
    EXPECT_EQ(result.standardOutput, headerMessage);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(readWholeFile(target + L"\\written"), "abc");
    EXPECT_FALSE(pathExists(target + L"\\refused"));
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
