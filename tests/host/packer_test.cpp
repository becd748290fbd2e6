// The packer from the outside: real folders in, real executables out, their
// attached data taken out of its section again and decoded with libzstd.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <zstd.h>
#include <zstd_errors.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "host_run.h"

namespace {

// A failed ASSERT here returns from this helper only; the calling case goes on. The pixels are one
// uniform RGBA value, because the icon cases that use this are decided by width and height alone.
void writePng(const std::string& path, int width, int height) {
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 0x80);
    ASSERT_TRUE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4));
}

// Reads count bytes, at most eight, from the highest address down, so that each step shifts the
// earlier ones up: the bytes 34 12 give 0x12, then 0x1234. The cast to unsigned char matters where
// char is signed, since a byte such as 0x80 would otherwise set all the higher bits. There is no
// range check, so at + count must lie within bytes.
uint64_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Puts the low byte of each unit first. Units are not interpreted, so a character outside the BMP
// passes as its two surrogates: U+1F4E6 is D83D DCE6 and becomes the bytes 3D D8 E6 DC, with no
// terminator added.
std::string utf16(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
}

// A PE image with count bytes at offset from its PE signature set to value.
std::string patched(std::string image, size_t offset, int count, uint32_t value) {
    // The four bytes at 0x3C of a PE image hold the position of its signature, and offset counts
    // from there. The image is taken by value, so the caller's bytes stay as they are.
    size_t at = littleEndian(image, 0x3C, 4) + offset;
    for (int i = 0; i < count; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return image;
}

// The bytes of a PE image's section name as the image maps them (its
// virtual size, not its padding in the file).
std::string sectionOf(const std::string& image, const std::string& name) {
    // Offsets from the signature: 4 bytes of signature and 20 of file header come first, so the
    // optional header starts at 24 and the section table right behind it. The section count is at
    // 6 and the optional header's size at 20; that size has to be read, as it decides where the
    // table begins.
    size_t pe = littleEndian(image, 0x3C, 4);
    size_t sections = littleEndian(image, pe + 6, 2);
    size_t optionalSize = littleEndian(image, pe + 20, 2);
    size_t table = pe + 24 + optionalSize;
    for (size_t i = 0; i < sections; ++i) {
        // A section header is 40 bytes long, with the name in its first eight.
        size_t header = table + 40 * i;
        // A shorter name is filled with zero bytes to eight, so a section whose name merely begins
        // with it does not match. The name .payload fills all eight bytes and has no terminator in
        // the image.
        if (image.compare(header, 8, (name + std::string(8, '\0')).substr(0, 8)) == 0) {
            // Within the section header the virtual size is at 8 and the file offset of the raw
            // data at 20. Cutting at the virtual size leaves out the file alignment padding, which
            // lets attachedDataOf check that nothing follows the digest record.
            size_t virtualSize = littleEndian(image, header + 8, 4), rawOffset = littleEndian(image, header + 20, 4);
            return image.substr(rawOffset, virtualSize);
        }
    }
    // A name that is not in the table gives an empty string, not a test failure.
    return {};
}

// One record of the table: 4 bytes of flags, 8 of file size, then the name, ended by a zero unit
// that is not kept here. The name stays as raw bytes so that it can be compared directly with what
// utf16 returns.
struct TableEntry {
    uint32_t flags;
    uint64_t size;
    std::string name;  // UTF-16LE bytes
};

// The parts of one payload section as attachedDataOf read them. The members are copies, so they
// outlive the image, and entryDigests[i] belongs to entries[i]. The bytes member can be written to
// a file and given back to the packer with --attached-data.
struct AttachedData {
    std::string bytes;  // the whole attached data, as the image holds it
    std::vector<TableEntry> entries;
    std::string stream;
    // Behind the stream: "tarqen.d", the entries' XXH3-64 digests, the
    // data digest over everything before it, "tarqen.e".
    std::vector<uint64_t> entryDigests;
    uint64_t dataDigest = 0;
};

// The attached data, the whole of the image's .payload section: the
// header's 16 bytes, the table whose first entry is entryName, the stream,
// the digest record behind it.
AttachedData attachedDataOf(const std::string& image, const std::u16string& entryName) {
    AttachedData data;
    std::string payload = sectionOf(image, ".payload");
    // The first name starts at byte 28: 16 bytes of header, then the first entry's 4 bytes of
    // flags and 8 of size.
    EXPECT_EQ(payload.compare(28, 2 * entryName.size(), utf16(entryName)), 0) << "the first entry is not the entry";
    if (payload.size() < 28) return data;
    size_t start = 0;
    // The header is two 8-byte lengths, the table's and then the stream's. They alone fix where
    // the stream and the digest record begin, as neither has a position stored for it.
    uint64_t tableSize = littleEndian(payload, start, 8), streamSize = littleEndian(payload, start + 8, 8);
    size_t at = start + 16, tableEnd = at + tableSize;
    while (at < tableEnd) {
        // The fixed part of an entry is 12 bytes, and the name starts right behind it.
        TableEntry entry{static_cast<uint32_t>(littleEndian(payload, at, 4)), littleEndian(payload, at + 4, 8), {}};
        at += 12;
        // Looks at whole units, two bytes at a time, so the zero high byte of an ASCII character
        // does not end the name. The name "a" is 61 00 and its end 00 00, which makes that entry
        // 12 + 2 + 2 = 16 bytes long.
        while (payload.compare(at, 2, std::string(2, '\0')) != 0) {
            entry.name += payload.substr(at, 2);
            at += 2;
        }
        at += 2;
        data.entries.push_back(entry);
    }
    // The loop stops at the first position not below tableEnd; a last name that ran past the
    // declared table size would show here as a difference.
    EXPECT_EQ(at, tableEnd);
    data.stream = payload.substr(tableEnd, streamSize);
    // The record is 8 bytes of mark, 8 per entry, 8 of data digest and 8 of end mark. With 11
    // entries that is 8 + 88 + 8 + 8 = 112 bytes.
    size_t record = tableEnd + streamSize, digestsAt = record + 8;
    EXPECT_EQ(payload.substr(record, 8), "tarqen.d");
    for (size_t i = 0; i < data.entries.size(); ++i) data.entryDigests.push_back(littleEndian(payload, digestsAt + 8 * i, 8));
    size_t dataDigestAt = digestsAt + 8 * data.entries.size();
    data.dataDigest = littleEndian(payload, dataDigestAt, 8);
    EXPECT_EQ(payload.substr(dataDigestAt + 8, 8), "tarqen.e");
    // The + 16 takes in the data digest and the end mark behind it.
    data.bytes = payload.substr(start, dataDigestAt + 16 - start);
    // The digest covers the header, table, stream, first mark and entry digests. It ends just
    // before its own eight bytes, so neither it nor the end mark is part of what is hashed.
    EXPECT_EQ(data.dataDigest, XXH3_64bits(payload.data() + start, dataDigestAt - start));
    EXPECT_EQ(payload.size(), data.bytes.size()) << "bytes behind the digest record";
    return data;
}

// Decodes a stream of one frame or of several back to back: when a frame is finished,
// ZSTD_decompressStream starts the next with the same decoder. The result is the plain
// concatenation of the files, with no boundaries in it; those follow from the sizes in the table.
std::string decode(const std::string& stream) {
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    std::string decoded;
    std::vector<char> window(128 * 1024);
    ZSTD_inBuffer input{stream.data(), stream.size(), 0};
    while (input.pos < input.size) {
        // The buffer is reused from its start on each pass, and output.pos says how many bytes
        // this call produced.
        ZSTD_outBuffer output{window.data(), window.size(), 0};
        size_t result = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(result)) {
            // A decoding error is recorded without ending the test, and break rather than return
            // lets the decoder still be freed. The caller gets what was decoded up to there.
            ADD_FAILURE() << ZSTD_getErrorName(result);
            break;
        }
        decoded.append(window.data(), output.pos);
    }
    ZSTD_freeDCtx(decoder);
    return decoded;
}

// The error code that decoding stream to its end ends with, 0 for none.
ZSTD_ErrorCode decodeError(const std::string& stream) {
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    std::vector<char> window(128 * 1024);
    ZSTD_inBuffer input{stream.data(), stream.size(), 0};
    size_t result = 0;
    // The decoded bytes are thrown away, as each pass writes over the same buffer. A result that
    // is no error is only a hint about the next input, which ZSTD_getErrorCode turns into 0. A
    // stream that is merely cut short therefore also ends with 0.
    while (input.pos < input.size && !ZSTD_isError(result)) {
        ZSTD_outBuffer output{window.data(), window.size(), 0};
        result = ZSTD_decompressStream(decoder, &output, &input);
    }
    ZSTD_freeDCtx(decoder);
    return ZSTD_getErrorCode(result);
}

// GoogleTest builds a new fixture for each test, so tests share no folder and can pack under the
// same names. The usual course is add for each file, velmora for the arguments, runPacker, then
// reading the image back through attachedDataOf.
class PackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char name[] = "/tmp/packer_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        app = root + "/app";
        mkdir(app.c_str(), 0755);
        // A real x86-64 DLL from Wine, since the packer refuses an entry that is not a PE image
        // for that machine.
        entryDll = readFile(std::string(WINE_DLLS) + "/version.dll");
        ASSERT_FALSE(entryDll.empty());
    }
    // Runs after a fatal failure in the test body too. Whatever a test makes below root, including
    // the folders that app is pointed at later, goes with it.
    void TearDown() override { system(("rm -rf '" + root + "'").c_str()); }

    // Adds a file below APPDIR, making its directories.
    void add(const std::string& relative, const std::string& bytes) {
        // Makes each parent in turn, from the top: for data/nested/k the slashes give data, then
        // data/nested. The result of mkdir is ignored because a parent often exists already; if
        // one is really missing, the write below fails and reports it.
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            mkdir((app + "/" + relative.substr(0, slash)).c_str(), 0755);
        }
        ASSERT_TRUE(writeFile(app + "/" + relative, bytes)) << app + "/" + relative;
        // Keeps the order of the calls. Tests that work out the table order take files[0] as the
        // entry, so gui.dll has to be added first.
        files.emplace_back(relative, bytes);
    }

    // APPDIR comes last, so tests add options at the front or just before the end. Options put
    // behind these can repeat one of them, such as --version, and the refusal messages expected in
    // RefusedInputs name the later value. Tests that check the summary take --quiet out again.
    std::vector<std::string> velmora(const std::string& output) {
        return {"--entry", "gui.dll", "--product", "Velmora", "--version", "1.2.27", "--output", output, "--quiet", app};
    }

    // The test for a picked frame count points app at a new folder for each of its cases; add and
    // velmora follow, as both read it at the time of the call.
    std::string root, app, entryDll;
    std::vector<std::pair<std::string, std::string>> files;
};

// The documented order: the entry first, then the byte order of the whole
// relative names; names in UTF-16 with backslashes, lastEntry on the last.
TEST_F(PackerTest, AttachedDataDecodesToTheFilesInTableOrder) {
    // The sizes lie one below, at and one above 32 KiB and 128 KiB, where a loop that works in
    // buffers is likeliest to slip, and one file is empty. The files are added out of order on
    // purpose for the comparison with the sorted list.
    add("gui.dll", entryDll);
    add("a-empty", "");
    add("data/nested/deeper/k32", noise(32 * 1024, 1));
    add("data/nested/deeper/k32-1", noise(32 * 1024 - 1, 2));
    add("data/nested/deeper/k32+1", noise(32 * 1024 + 1, 3));
    add("data/k128", noise(128 * 1024, 4));
    add("data/k128-1", noise(128 * 1024 - 1, 5));
    add("data/k128+1", noise(128 * 1024 + 1, 6));
    add("data.txt", "sorted before data/ by '.' < '/'");
    add("Zeta", "upper case sorts first");
    add("\xc3\xbc" "bersicht/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x93\xa6.txt", "non-ASCII, one outside the BMP");
    // The entry is held out of the sort and put in front afterwards; sorted with the rest, gui.dll
    // would land between the data names and the non-ASCII one.
    std::vector<std::pair<std::string, std::string>> expected(files.begin() + 1, files.end());
    // Pairs compare by name first, and std::string compares its characters as unsigned bytes. So Z
    // (5A) comes before a (61), + (2B) before - (2D), . (2E) before / (2F), and the name that
    // begins with C3 comes last.
    std::sort(expected.begin(), expected.end());
    expected.insert(expected.begin(), files[0]);
    const std::vector<std::u16string> expectedNames = {
        u"gui.dll", u"Zeta", u"a-empty", u"data.txt", u"data\\k128", u"data\\k128+1", u"data\\k128-1",
        u"data\\nested\\deeper\\k32", u"data\\nested\\deeper\\k32+1", u"data\\nested\\deeper\\k32-1",
        u"\u00fcbersicht\\\u65e5\u672c\u8a9e \U0001F4E6.txt"};

    struct Case {
        std::vector<std::string> options;
        // The largest window the frame may declare, as a power of two: 27 when no option is given,
        // and 17 as asked for in the second case. The files come to more than 480 KiB, well above
        // 2^17 bytes, so the smaller limit really binds.
        int windowLog;
    };
    for (const Case& c : {Case{{}, 27}, Case{{"--window-log", "17", "--level", "3", "--threads", "2"}, 17}}) {
        SCOPED_TRACE(c.windowLog);
        std::vector<std::string> arguments = velmora(root + "/Velmora.exe");
        // At the front, because APPDIR must stay the last argument. Both cases write the same
        // output path, so the second run replaces the first one's image.
        arguments.insert(arguments.begin(), c.options.begin(), c.options.end());
        ProgramRun run = runPacker(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        AttachedData data = attachedDataOf(readFile(root + "/Velmora.exe"), u"gui.dll");
        ASSERT_EQ(data.entries.size(), expected.size());
        std::string contents;
        for (size_t i = 0; i < expected.size(); ++i) {
            // Only the last entry carries the value 4; the others have no flag set.
            EXPECT_EQ(data.entries[i].flags, i + 1 == expected.size() ? 4u : 0u) << i;
            EXPECT_EQ(data.entries[i].size, expected[i].second.size()) << expected[i].first;
            EXPECT_EQ(data.entries[i].name, utf16(expectedNames[i])) << expected[i].first;
            EXPECT_EQ(data.entryDigests[i], XXH3_64bits(expected[i].second.data(), expected[i].second.size()))
                << expected[i].first;
            // Collects the files in table order, which is what the decoded stream has to equal.
            contents += expected[i].second;
        }
        // One frame: a content checksum, no content size, no dictionary
        // (descriptor 4), and a window no larger than asked for.
        ASSERT_GE(data.stream.size(), 6u);
        // The magic number of a zstd frame, stored in the stream as 28 B5 2F FD.
        EXPECT_EQ(littleEndian(data.stream, 0, 4), 0xFD2FB528u);
        EXPECT_EQ(static_cast<unsigned char>(data.stream[4]), 4);
        // The window byte follows the descriptor directly. Its upper five bits are an exponent
        // above 10 and its lower three add eighths of that power: 0x38 is 2^(10+7) = 131072 with
        // no eighths, exactly the limit for 17, and 0x88 is 2^27.
        unsigned char windowDescriptor = data.stream[5];
        uint64_t windowBase = uint64_t(1) << (10 + (windowDescriptor >> 3));
        EXPECT_LE(windowBase + windowBase / 8 * (windowDescriptor & 7), uint64_t(1) << c.windowLog);
        // The first frame is as long as the whole stream, so there is no second one and nothing
        // behind it.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(data.stream.data(), data.stream.size()), data.stream.size());
        // Compared inside EXPECT_TRUE, a difference is reported without printing hundreds of KiB
        // of binary data.
        EXPECT_TRUE(decode(data.stream) == contents);
        // The checksum is the frame's last four bytes: one of them changed
        // and the frame no longer decodes.
        std::string damaged = data.stream;
        // Flipping one bit changes the byte whatever its value was. The error code is checked as
        // well, so that it is the checksum that fails and not the format of the frame.
        damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
        EXPECT_EQ(decodeError(damaged), ZSTD_error_checksum_wrong);
    }
}

// Same folder, same options: the same executable, wherever and however often
// it is packed; and one rebuilt from its stored attached data is the same too.
TEST_F(PackerTest, PacksAreByteForByteReproducible) {
    add("gui.dll", entryDll);
    // Big enough to fill more than two of zstd's 128 KiB blocks, so the comparison covers more
    // than a trivial stream.
    add("lib/helper.bin", noise(300 * 1024, 7));
    add("readme.txt", "hello");
    mkdir((root + "/elsewhere").c_str(), 0755);
    mkdir((root + "/tmp").c_str(), 0755);
    ProgramRun first = runPacker(velmora(root + "/first.exe"));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // This run differs from the first in its working directory, its TMPDIR and the form of its
    // output path, here a relative one. None of the three may show in the image.
    ProgramRun second = runPacker(velmora("second.exe"), root + "/elsewhere", {"TMPDIR=" + root + "/tmp"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    std::string image = readFile(root + "/first.exe");
    EXPECT_TRUE(image == readFile(root + "/elsewhere/second.exe"));
    // Both outputs, the folder and the TMPDIR lie below root, so one search for it covers them
    // all.
    EXPECT_EQ(image.find(root), std::string::npos) << "a build path is in the image";

    ASSERT_TRUE(writeFile(root + "/stored.bin", attachedDataOf(image, u"gui.dll").bytes)) << root + "/stored.bin";
    // No --entry and no folder this time: the entry and the files come from the stored data. The
    // product and version are given again, since the two images have to be equal to the last byte.
    ProgramRun rebuilt = runPacker({"--attached-data", root + "/stored.bin", "--product", "Velmora", "--version", "1.2.27",
                        "--output", root + "/rebuilt.exe", "--quiet"});
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
    EXPECT_TRUE(image == readFile(root + "/rebuilt.exe"));
}

// A per-run placeholder in the last level, in any letter case and wherever
// in that level, makes a target spec that starts twice at once.
TEST_F(PackerTest, TargetSpecsWithAPerRunLastLevelAreAccepted) {
    // The specs put the placeholder alone in its level, before a suffix, and between other text.
    // These runs only show that the packer accepts them; the specs it turns down are in
    // RefusedInputs.
    add("gui.dll", entryDll);
    for (const char* spec : {"{TEMP}\\{time}", "C:\\{HOME}\\{PRODUCT}\\{Pid}.d", "C:\\x\\a{TIME_US}b{VERSION}"}) {
        SCOPED_TRACE(spec);
        std::vector<std::string> arguments = velmora(root + "/Velmora.exe");
        arguments.insert(arguments.begin(), {"--target-spec", spec});
        ProgramRun run = runPacker(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
}

// With --parallel-extraction: independent frames, each declaring its content
// size and checksum, that concatenated decode to the one-frame stream's bytes.
// The cuts are equal shares of the decoded bytes, wherever the files' boundaries
// lie (the large file spans three or more); the same inputs give the same
// bytes, whatever --threads.
TEST_F(PackerTest, ParallelExtractionWritesIndependentFramesOfEqualSize) {
    // The files besides the entry come to 980 KiB, of which the large one is 900. An empty file
    // and small ones stand on either side, so cuts at equal shares cannot coincide with the ends
    // of files.
    add("gui.dll", entryDll);
    add("a/empty", "");
    add("a/small-1", noise(20 * 1024, 11));
    add("a/small-2", noise(30 * 1024, 12));
    add("b/large", noise(900 * 1024, 13));
    add("c/small-3", noise(25 * 1024, 14));
    add("c/small-4", noise(5 * 1024, 15));
    std::vector<std::pair<std::string, std::string>> ordered(files.begin() + 1, files.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.insert(ordered.begin(), files[0]);
    std::string contents;
    // File i of the table order takes the bytes from boundaries[i] up to boundaries[i + 1]. The
    // large file is number 4, behind gui.dll, a/empty and the two small files of a.
    std::vector<uint64_t> boundaries = {0};
    for (const auto& file : ordered) {
        contents += file.second;
        boundaries.push_back(contents.size());
    }
    // A quarter of the content, rounded up, so that four frames suffice and the last takes what
    // remains: 10 bytes would be cut into 3, 3, 3 and 1.
    uint64_t budget = (contents.size() + 3) / 4;

    std::string images[3];
    // Runs 0 and 1 are the same command apart from the output name, and run 2 differs from them in
    // the thread count alone.
    const char* threads[3] = {"3", "3", "1"};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> arguments = velmora(root + "/Velmora" + std::to_string(i) + ".exe");
        arguments.insert(arguments.begin(), {"--parallel-extraction=4", "--level", "3", "--threads", threads[i]});
        ProgramRun run = runPacker(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        images[i] = readFile(root + "/Velmora" + std::to_string(i) + ".exe");
    }
    EXPECT_TRUE(images[0] == images[1]) << "packed twice";
    EXPECT_TRUE(images[0] == images[2]) << "packed with another thread count";

    AttachedData data = attachedDataOf(images[0], u"gui.dll");
    EXPECT_TRUE(decode(data.stream) == contents);
    ASSERT_EQ(data.entryDigests.size(), ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_EQ(data.entryDigests[i], XXH3_64bits(ordered[i].second.data(), ordered[i].second.size()))
            << ordered[i].first;
    }
    uint64_t start = 0;
    size_t frames = 0;
    // Walks the stream frame by frame: at is the position in the compressed bytes and start the
    // matching one in the decoded content.
    for (size_t at = 0; at < data.stream.size(); ++frames) {
        SCOPED_TRACE(frames);
        size_t size = ZSTD_findFrameCompressedSize(data.stream.data() + at, data.stream.size() - at);
        ASSERT_FALSE(ZSTD_isError(size));
        unsigned long long content = ZSTD_getFrameContentSize(data.stream.data() + at, size);
        // zstd reports an unknown size or a broken header as values close to 2^64, which this
        // bound rejects. It has to be fatal, because content is used as the size of a string just
        // below.
        ASSERT_LE(content, contents.size() - start) << "no declared content size";
        // Bit 2 of the frame's descriptor byte, behind the four bytes of magic number, says that a
        // checksum ends the frame.
        EXPECT_NE(static_cast<unsigned char>(data.stream[at + 4]) & 4, 0) << "no checksum";
        std::string alone(content, '\0');
        // ZSTD_decompress sees the bytes of this frame alone, so a reference back into an earlier
        // frame would make it fail.
        EXPECT_EQ(ZSTD_decompress(alone.data(), alone.size(), data.stream.data() + at, size), content);
        EXPECT_TRUE(alone == contents.substr(start, content)) << "the frame does not decode alone";
        // Holds for the last frame too: it may be shorter than the others but starts at a whole
        // multiple of the share.
        EXPECT_EQ(start, frames * budget);
        // The last frame is left out, as it holds only the rest.
        if (start + content < contents.size()) EXPECT_EQ(content, budget);
        start += content;
        at += size;
    }
    EXPECT_EQ(start, contents.size());
    EXPECT_EQ(frames, 4u);
    // The large file (boundaries 4 to 5) spans three frames or more.
    EXPECT_GE((boundaries[5] - 1) / budget - boundaries[4] / budget, 2u);
}

// The zstd frames of a stream, back to back.
size_t framesOf(const std::string& stream) {
    // Stands at 0 for an empty stream and is also what broken data gives, so neither can pass for
    // one of the expected counts, which are 2 or more.
    size_t frames = 0;
    for (size_t at = 0; at < stream.size(); ++frames) {
        size_t size = ZSTD_findFrameCompressedSize(stream.data() + at, stream.size() - at);
        if (ZSTD_isError(size)) return 0;
        at += size;
    }
    return frames;
}

// A size as the summary shows it: KiB below a MiB, else MiB, one decimal.
std::string summarySize(uint64_t bytes) {
    // The unit is chosen before rounding: 1048576 bytes are "1.0 MiB", while one byte fewer still
    // shows as "1024.0 KiB".
    char text[32];
    if (bytes >= 1048576) snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    else snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    return text;
}

// The summary's first line with its figures from the files themselves: the
// payload, its attached data and the launcher's share of the image apart;
// "SECONDS" stands for the time.
std::string expectedSummary(const std::string& output, size_t files, uint64_t payload, uint64_t attached,
                            uint64_t image) {
    // The attached data as a share of the files' own size, so 25 bytes from 200 show as "12.5 %".
    // The payload must not be zero.
    char percent[32];
    snprintf(percent, sizeof percent, "%.1f %%", 100.0 * attached / payload);
    // Two different figures follow the percentage: the image without its attached data, and the
    // image as a whole. The subtraction is unsigned and relies on the attached data being part of
    // the image.
    return output + ": " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + summarySize(payload) +
           " compressed to " + summarySize(attached) + " (" + percent + "), plus the launcher's " +
           summarySize(image - attached) + ": " + summarySize(image) + " in SECONDS s\n";
}

// The time of a summary line replaced by "SECONDS".
std::string withoutSeconds(const std::string& line) {
    // The search for " in " runs from the end, because the line begins with a path that could hold
    // the same text. A line "x: 1.0 KiB in 0.3 s" becomes "x: 1.0 KiB in SECONDS s".
    size_t in = line.rfind(" in "), unit = line.find(" s", in + 4);
    // A line without a time comes back unchanged, so the comparison then fails and shows what was
    // really printed.
    if (in == std::string::npos || unit == std::string::npos) return line;
    return line.substr(0, in + 4) + "SECONDS" + line.substr(unit);
}

// The summary is one line on standard output; --quiet silences it.
TEST_F(PackerTest, SummaryLine) {
    add("gui.dll", entryDll);
    std::vector<std::string> arguments = velmora(root + "/Velmora.exe");
    // Relies on velmora putting --quiet in the list; erasing the end iterator would be undefined.
    arguments.erase(std::find(arguments.begin(), arguments.end(), "--quiet"));
    ProgramRun run = runPacker(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress when standard error is no terminal";
    std::string image = readFile(root + "/Velmora.exe");
    // The size of the whole attached data, with header, table and digest record, not of the
    // compressed stream alone.
    uint64_t attached = attachedDataOf(image, u"gui.dll").bytes.size();
    EXPECT_EQ(withoutSeconds(run.out),
              expectedSummary(root + "/Velmora.exe", 1, entryDll.size(), attached, image.size()));
    // The launcher's share is most of a small tool's image, and apart from its ratio.
    EXPECT_LT(attached, entryDll.size());
    // One file is "1 file" wherever a count of them is shown.
    ProgramRun inspected = runPacker({"inspect", "--verify", root + "/Velmora.exe"});
    EXPECT_NE(inspected.out.find(" bytes, 1 file\n"), std::string::npos) << inspected.out;
    EXPECT_NE(inspected.out.find("\nverified: 1 file, "), std::string::npos) << inspected.out;
    ProgramRun extracted = runPacker({"inspect", "--extract", root + "/extracted", root + "/Velmora.exe"});
    EXPECT_EQ(extracted.out, root + "/Velmora.exe: 1 file extracted into " + root + "/extracted\n");

    // Ready-made attached data: its size and the launcher's share.
    ASSERT_TRUE(writeFile(root + "/stored.bin", attachedDataOf(image, u"gui.dll").bytes));
    // The packer gets neither a folder nor --quiet here. The line it prints has no file count and
    // no percentage, only the two sizes and their sum.
    run = runPacker({"--attached-data", root + "/stored.bin", "--product", "Velmora", "--version", "1.2.27",
                     "--output", root + "/linked.exe"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(withoutSeconds(run.out), root + "/linked.exe: attached data of " + summarySize(attached) +
                                           ", plus the launcher's " + summarySize(image.size() - attached) + ": " +
                                           summarySize(image.size()) + " in SECONDS s\n");

    // With a count of frames given, a second line names the frames and their cost.
    arguments.insert(arguments.begin(), "--parallel-extraction=4");
    // This overwrites Velmora.exe, which does no harm, as image was read before and the file is
    // not looked at again.
    run = runPacker(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Skips the first line, whose figures differ from the first pack's because of the four frames.
    // The rest must equal the second line exactly, so a third line would fail as well.
    size_t second = run.out.find('\n') + 1;
    EXPECT_EQ(run.out.compare(second, std::string::npos,
                              "parallel extraction: 4 independent frames, window at most 32.0 MiB each; they cannot refer "
                              "to each other's bytes, so the stream is larger than one frame (pack without "
                              "--parallel-extraction to compare)\n"),
              0)
        << run.out;
}

// CMake's route from a folder (tarqen attached-data, then a link of that
// file) gives the executable that a pack of the folder gives, one frame or
// several; a folder the walk refuses is refused there too.
TEST_F(PackerTest, AttachedDataOfAFolderIsWhatAPackLinks) {
    // The entry has the same name and place in both routes, and b.txt is large enough for three
    // frames to have something to share.
    add("gui.dll", entryDll);
    add("data/b.txt", noise(300000, 7));
    add("a.txt", "alpha");
    // The empty string stands for a run without the option, giving one frame.
    for (const std::string frames : {"", "3"}) {
        SCOPED_TRACE("frames " + frames);
        std::vector<std::string> pack = velmora(root + "/packed.exe");
        std::vector<std::string> data = {"attached-data", "--entry", "gui.dll", "--output", root + "/data.bin", app};
        if (!frames.empty()) {
            // The count is given in both spellings, joined with = for the pack and as a separate
            // argument for attached-data. There the option goes behind the subcommand, which must
            // stay the first word.
            pack.insert(pack.begin(), "--parallel-extraction=" + frames);
            data.insert(data.begin() + 1, {"--parallel-extraction", frames});
        }
        ProgramRun packed = runPacker(pack);
        ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
        ProgramRun written = runPacker(data);
        ASSERT_EQ(written.exitCode, 0) << describeRun(written);
        // This command was given no --quiet, and still has to print nothing when it succeeds.
        EXPECT_EQ(written.out + written.err, "");
        std::vector<std::string> link = {"--attached-data", root + "/data.bin", "--product", "Velmora", "--version",
                                         "1.2.27", "--output", root + "/linked.exe", "--quiet"};
        if (!frames.empty()) link.insert(link.begin(), "--parallel-extraction=" + frames);
        ProgramRun linked = runPacker(link);
        ASSERT_EQ(linked.exitCode, 0) << describeRun(linked);
        EXPECT_EQ(readFile(root + "/linked.exe"), readFile(root + "/packed.exe"));
    }
    add("CON.txt", "x");
    // The file left by the loop has to go first; otherwise its presence below would say nothing
    // about the refused run.
    unlink((root + "/data.bin").c_str());
    ProgramRun refused = runPacker({"attached-data", "--entry", "gui.dll", "--output", root + "/data.bin", app});
    EXPECT_EQ(refused.exitCode, 1);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix: the
    // command's own name and the file at fault. The wording of the reason is checked in
    // RefusedInputs.
    EXPECT_EQ(refused.err.rfind("tarqen attached-data: " + app + "/CON.txt: ", 0), 0u) << refused.err;
    EXPECT_FALSE(exists(root + "/data.bin"));
}

// --parallel-extraction without a count picks it from the folder: a frame
// per 16 MiB of content, at most 8, and one frame, which is the image packed
// without the option byte for byte, for a small folder and where the files
// beyond the first 2048 (each opened once more by the launcher's workers)
// would cost more than the frames save; and no more frames than keep the
// stream within 1.10x of one frame's size, where the files repeat each other
// across the cuts. A large folder packed without the option is told what
// the option would pick.
TEST_F(PackerTest, ParallelExtractionWithoutACountPicksItFromTheFolder) {
    // Has no line end, because one case continues the sentence with the reason why two frames were
    // turned down.
    const std::string onlyOne = "parallel extraction: 1 frame picked for this folder, so the image is the one packed "
                                "without --parallel-extraction";
    // The windows in the expected lines shrink as the frames grow: 2 of 64 MiB, 4 of 32 MiB or 8
    // of 16 MiB, each time 128 MiB together.
    auto pickedLine = [](int frames, const char* window, const std::string& tail) {
        return "parallel extraction: " + std::to_string(frames) + " independent frames picked for this folder, "
               "window at most " + window + " each" + tail + "\n";
    };
    const std::string within = ", the stream measured within 1.10x the size of one frame";
    struct Case {
        const char* what;
        size_t files;
        size_t bytesEach;
        size_t repeats;    // file f holds the bytes of seed f / repeats
        int frames;        // 1: the sequential image
        std::string line;  // the summary's second line with the option
        int hinted;        // the frames that a pack without it is told of; 0: no second line
    };
    // The line printed by a pack without the option, so it goes with the sequential run of a case
    // and not with the picked one.
    auto hint = [](const std::string& payload, int frames) {
        return "parallel extraction: not asked for; --parallel-extraction would cut this folder's " + payload +
               " into " + std::to_string(frames) + " frames decoded at once, so that a first start decodes it in "
               "about 1/" + std::to_string(frames) + " of the time, for a stream within 1.10x of this one's size\n";
    };
    // By size alone, 40 MiB gives 2 frames and 144 MiB gives 9, cut to 8. With 3000 files, more
    // than 900 lie beyond the first 2048 and leave one frame, while 2000 stay below. The pairs
    // hold 128 MiB, good for 8 frames, but only up to 4 keep equal files together. The sixteen
    // equal files hold 48 MiB, and even 2 frames would store their content twice.
    const Case cases[] = {
        {"one small file", 1, 100 * 1024, 1, 1, onlyOne + "\n", 0},
        {"40 MiB in 20 files", 20, 2 << 20, 1, 2, pickedLine(2, "64.0 MiB", within), 2},
        {"144 MiB in 9 files", 9, 16 << 20, 1, 8, pickedLine(8, "16.0 MiB", within), 8},
        {"36 MiB in 2000 files", 2000, 18 * 1024, 1, 2, pickedLine(2, "64.0 MiB", within), 2},
        {"36 MiB in 3000 files", 3000, 12 * 1024, 1, 1, onlyOne + "\n", 0},
        // Of four frames each holds a pair of equal files, of more frames some only one of a pair.
        {"4 pairs of 16 MiB", 8, 16 << 20, 2, 4,
         pickedLine(4, "32.0 MiB", "; 5 would make the stream more than 1.10x the size of one frame"), 4},
        {"one 3 MiB file 16 times", 16, 3 << 20, 16, 1,
         onlyOne + ": 2 frames would make the stream more than 1.10x the size of one frame\n", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case packs a folder of its own, and the list of files is emptied so that it
        // describes that folder alone.
        app = root + "/app" + std::to_string(i);
        files.clear();
        ASSERT_EQ(mkdir(app.c_str(), 0755), 0);
        add("gui.dll", entryDll);
        for (size_t f = 0; f < c.files; ++f) {
            // At most 500 files go into one directory, so 3000 files fill d0 to d5. With repeats
            // of 2 the seeds run 0, 0, 1, 1 and so on, which makes neighbours in the table equal;
            // with 16 they are all seed 0.
            add("d" + std::to_string(f / 500) + "/f" + std::to_string(f),
                noise(c.bytesEach, static_cast<uint32_t>(f / c.repeats)));
        }
        std::string picked = root + "/picked" + std::to_string(i) + ".exe";
        std::vector<std::string> arguments = velmora(picked);
        arguments.erase(std::find(arguments.begin(), arguments.end(), "--quiet"));
        // The option stands bare and another option follows it, so there is no count to read.
        // Level 1 keeps packing these large folders quick.
        arguments.insert(arguments.begin(), {"--parallel-extraction", "--level", "1", "--threads", "4"});
        ProgramRun run = runPacker(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), c.line);
        std::string sequential = root + "/sequential" + std::to_string(i) + ".exe";
        // Level and thread count are the same as in the first run, so the option is the only
        // difference between the two images.
        arguments = velmora(sequential);
        arguments.erase(std::find(arguments.begin(), arguments.end(), "--quiet"));
        arguments.insert(arguments.begin(), {"--level", "1", "--threads", "4"});
        ProgramRun plain = runPacker(arguments);
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        // The size that the hint quotes: the entry and the generated files, uncompressed.
        uint64_t payload = entryDll.size() + c.files * c.bytesEach;
        EXPECT_EQ(plain.out.substr(plain.out.find('\n') + 1), c.hinted ? hint(summarySize(payload), c.hinted) : "");
        // Where one frame was picked, the image must be the sequential one to the last byte;
        // otherwise the frames in the stream are counted.
        if (c.frames == 1) EXPECT_TRUE(readFile(picked) == readFile(sequential));
        else EXPECT_EQ(framesOf(attachedDataOf(readFile(picked), u"gui.dll").stream), static_cast<size_t>(c.frames));
    }
}

// Every refusal: exit 1, one message naming the file and the reason on
// standard error, and nothing written beside the output.
TEST_F(PackerTest, RefusedInputs) {
    const std::string notPng = "not a picture";
    // The fixture's folder is emptied and given a valid gui.dll before prepare changes it, so a
    // case sets up only what is wrong with it. Cases about options alone leave prepare empty.
    struct Case {
        const char* what;
        std::function<void(const std::string& app)> prepare;
        std::vector<std::string> extraOptions;
        std::string message;  // "APP" stands for APPDIR
    };
    // Returns a step for later, so it captures by value: the arguments are temporaries that are
    // gone by the time the step runs. It makes one directory level at most. A name that begins
    // with ../ lands beside APPDIR, which is how the false icon is placed.
    auto file = [](const std::string& relative, const std::string& bytes = "x") {
        return [=](const std::string& app) {
            size_t slash = relative.rfind('/');
            if (slash != std::string::npos) mkdir((app + "/" + relative.substr(0, slash)).c_str(), 0755);
            ASSERT_TRUE(writeFile(app + "/" + relative, bytes)) << app + "/" + relative;
        };
    };
    // Works through directory descriptors because the full path is longer than Linux takes in one
    // call. Each level is opened from its parent before the parent is closed, and an empty file
    // forms the last level. That makes 17 * 250 + 16 separators = 4266 units, the number in the
    // expected message; 16 levels would be 4015 and pass.
    auto longName = [](const std::string& app) {
        // 17 levels of 250 units: the name passes 4095 units at the 17th.
        int fd = open(app.c_str(), O_RDONLY | O_DIRECTORY);
        std::string level(250, 'd');
        for (int i = 0; i < 16; ++i) {
            mkdirat(fd, level.c_str(), 0755);
            int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        close(openat(fd, level.c_str(), O_WRONLY | O_CREAT, 0644));
        close(fd);
    };
    std::string deep;
    // The same seventeen levels as text, each with its slash in front, to be put behind APP in the
    // message.
    for (int i = 0; i < 17; ++i) deep += "/" + std::string(250, 'd');
    // The patched offsets count from the PE signature: 4 is the machine, 22 the characteristics,
    // and 24 + 68 the subsystem in the optional header. The characteristics 0x20 hold neither the
    // bit for an executable image (0x0002) nor the one for a DLL (0x2000). Of two names that
    // differ in letter case, the message blames the later in byte order: Readme after README, lib
    // after Lib.
    const std::vector<Case> cases = {
        {"no APPDIR", [](const std::string& app) { system(("rm -rf '" + app + "'").c_str()); }, {},
         "APP: no such directory"},
        {"no files", [](const std::string& app) { system(("rm -rf '" + app + "'/*; mkdir '" + app + "/empty'").c_str()); },
         {}, "APP: holds no files"},
        {"entry missing", [](const std::string& app) { unlink((app + "/gui.dll").c_str()); EXPECT_TRUE(writeFile(app + "/other.dll", "x")); },
         {}, "APP/gui.dll: the entry does not exist"},
        {"entry no PE", file("gui.dll", "MZ but nothing more"), {},
         "APP/gui.dll: the entry is not a PE image; it must be an x86-64 DLL or EXE"},
        {"entry a directory", [](const std::string& app) { unlink((app + "/gui.dll").c_str()); mkdir((app + "/gui.dll").c_str(), 0755); EXPECT_TRUE(writeFile(app + "/gui.dll/x", "x")); },
         {}, "APP/gui.dll: the entry is not a regular file"},
        {"entry a DLL for ARM64", file("gui.dll", patched(readFile(std::string(WINE_DLLS) + "/version.dll"), 4, 2, 0xAA64)),
         {}, "APP/gui.dll: the entry is a PE image for another machine than x86-64 (machine 0xaa64); it must be an x86-64 DLL or EXE"},
        {"entry an EXE for x86", file("gui.dll", patched(readFile(std::string(WINE_DLLS) + "/notepad.exe"), 4, 2, 0x14C)),
         {}, "APP/gui.dll: the entry is a PE image for another machine than x86-64 (machine 0x14c); it must be an x86-64 DLL or EXE"},
        {"entry neither DLL nor EXE", file("gui.dll", patched(readFile(std::string(WINE_DLLS) + "/notepad.exe"), 22, 2, 0x20)),
         {}, "APP/gui.dll: the entry is a PE image but neither a DLL nor an EXE; it must be an x86-64 DLL or EXE"},
        {"entry a native EXE", file("gui.dll", patched(readFile(std::string(WINE_DLLS) + "/notepad.exe"), 24 + 68, 2, 1)),
         {}, "APP/gui.dll: the entry is an EXE of subsystem 1, neither a GUI nor a console program"},
        {"--console and --windowed", {}, {"--console", "--windowed"}, "--console and --windowed exclude each other"},
        {"entry outside", {}, {"--entry", "../gui.dll"}, "--entry ../gui.dll: must name a file inside APPDIR"},
        {"symbolic link", [](const std::string& app) { symlink("gui.dll", (app + "/link.dll").c_str()); }, {},
         "APP/link.dll: is a symbolic link; only regular files and directories can be packed"},
        {"fifo", [](const std::string& app) { mkfifo((app + "/pipe").c_str(), 0644); }, {},
         "APP/pipe: is not a regular file or directory"},
        {"device", file("CON"), {}, "APP/CON: CON is a device name on Windows, not a file"},
        {"device with extension", file("lib/nul.txt"), {}, "APP/lib/nul.txt: NUL is a device name on Windows, not a file"},
        {"device directory", file("Lpt9.d/x"), {}, "APP/Lpt9.d: LPT9 is a device name on Windows, not a file"},
        {"device com", file("com1.tar.gz"), {}, "APP/com1.tar.gz: COM1 is a device name on Windows, not a file"},
        {"device superscript", file("com\xc2\xb9.log"), {}, "APP/com\xc2\xb9.log: COM\xc2\xb9 is a device name on Windows, not a file"},
        {"device blank before extension", file("nul .txt"), {}, "APP/nul .txt: NUL is a device name on Windows, not a file"},
        {"console device", file("conout$"), {}, "APP/conout$: CONOUT$ is a device name on Windows, not a file"},
        {"<", file("a<b"), {}, "APP/a<b: the name holds the character <, which Windows does not allow"},
        {">", file("a>b"), {}, "APP/a>b: the name holds the character >, which Windows does not allow"},
        {":", file("a:b"), {}, "APP/a:b: the name holds the character :, which Windows does not allow"},
        {"quote", file("a\"b"), {}, "APP/a\"b: the name holds the character \", which Windows does not allow"},
        {"|", file("a|b"), {}, "APP/a|b: the name holds the character |, which Windows does not allow"},
        {"?", file("a?b"), {}, "APP/a?b: the name holds the character ?, which Windows does not allow"},
        {"*", file("a*b"), {}, "APP/a*b: the name holds the character *, which Windows does not allow"},
        {"control", file("a\x01" "b"), {}, "APP/a\x01" "b: the name holds the control character 0x01, which Windows does not allow"},
        {"backslash", file("a\\b"), {}, "APP/a\\b: the name holds a backslash, which Windows reads as a directory separator"},
        {"trailing dot", file("readme."), {}, "APP/readme.: the name ends with a dot, which Windows drops"},
        {"trailing blank", file("dir /x"), {}, "APP/dir : the name ends with a blank, which Windows drops"},
        {"letter case", [](const std::string& app) { EXPECT_TRUE(writeFile(app + "/README.txt", "1")); EXPECT_TRUE(writeFile(app + "/Readme.txt", "2")); },
         {}, "APP/Readme.txt: differs from APP/README.txt only in letter case; on Windows one would overwrite the other"},
        {"letter case, file and directory", [](const std::string& app) { EXPECT_TRUE(writeFile(app + "/Lib", "1")); mkdir((app + "/lib").c_str(), 0755); EXPECT_TRUE(writeFile(app + "/lib/x", "2")); },
         {}, "APP/lib: differs from APP/Lib only in letter case; on Windows one would overwrite the other"},
        {"letter case, non-ASCII", [](const std::string& app) { EXPECT_TRUE(writeFile(app + "/\xc3\x84.txt", "1")); EXPECT_TRUE(writeFile(app + "/\xc3\xa4.txt", "2")); },
         {}, "APP/\xc3\xa4.txt: differs from APP/\xc3\x84.txt only in letter case; on Windows one would overwrite the other"},
        {"not UTF-8", file("caf\xe9"), {}, "APP/caf\xe9: the name is not valid UTF-8"},
        {"over 4095 units", longName, {}, "APP" + deep + ": the name is 4266 UTF-16 units long; the limit is 4095"},
        {"unknown placeholder", {}, {"--target-spec", "C:\\x\\{PATH}"}, "--target-spec C:\\x\\{PATH}: unknown placeholder {PATH}"},
        {"empty placeholder", {}, {"--target-spec", "C:\\x\\{}"}, "--target-spec C:\\x\\{}: the placeholder {} is empty"},
        {"no per-run placeholder", {}, {"--target-spec", "C:\\x\\{PRODUCT}"}, "--target-spec C:\\x\\{PRODUCT}: the last level holds no per-run placeholder ({PID}, {TIME_US}, {RANDOM} or {TIME}), so a second start while one runs would find its directory taken"},
        {"per-run placeholder above the last level", {}, {"--target-spec", "C:\\x\\{PID}/app"},
         "--target-spec C:\\x\\{PID}/app: the last level holds no per-run placeholder ({PID}, {TIME_US}, {RANDOM} or {TIME}), so a second start while one runs would find its directory taken"},
        {"a path value behind the per-run one", {}, {"--target-spec", "C:\\x\\{RANDOM}{TEMP}"},
         "--target-spec C:\\x\\{RANDOM}{TEMP}: the last level holds no per-run placeholder ({PID}, {TIME_US}, {RANDOM} or {TIME}), so a second start while one runs would find its directory taken"},
        {"window above 27", {}, {"--window-log", "28"}, "--window-log 28: must be a number from 10 to 27"},
        {"level", {}, {"--level", "0"}, "--level 0: must be a number from 1 to 22"},
        {"version without file version", {}, {"--version", "1.2-beta"}, "--version 1.2-beta: is not one to four numbers (X.Y.Z), so the file version needs --file-version A.B.C.D"},
        {"five numbers", {}, {"--version", "1.2.3.4.5"}, "--version 1.2.3.4.5: is not one to four numbers (X.Y.Z), so the file version needs --file-version A.B.C.D"},
        {"an empty number", {}, {"--version", "1..2"}, "--version 1..2: is not one to four numbers (X.Y.Z), so the file version needs --file-version A.B.C.D"},
        {"file version", {}, {"--file-version", "1.2.3.65536"}, "--file-version 1.2.3.65536: must be A.B.C.D, each part 0 to 65535"},
        {"icon not PNG", file("../icon.png", "not a picture"), {"--icon", "ICON"}, "ICON: the icon is not a PNG image"},
        {"icon not square", [](const std::string& app) { writePng(app + "/../icon.png", 300, 200); }, {"--icon", "ICON"},
         "ICON: the icon is 300x200 pixels; it must be square"},
        {"icon too small", [](const std::string& app) { writePng(app + "/../icon.png", 128, 128); }, {"--icon", "ICON"},
         "ICON: the icon is 128x128 pixels; it must have at least 256"},
        {"unknown option", {}, {"--fast"}, "unknown option --fast (see --help)"},
        {"one frame", {}, {"--parallel-extraction=1"}, "--parallel-extraction 1: must be a number from 2 to 64"},
        {"frames above 64", {}, {"--parallel-extraction=65"}, "--parallel-extraction 65: must be a number from 2 to 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty folder and an empty output directory, so nothing from the
        // case before can cause or hide a result. An icon beside them stays, and each icon case
        // that needs one writes its own over it.
        system(("rm -rf '" + app + "' '" + root + "/out'; mkdir -p '" + app + "' '" + root + "/out'").c_str());
        ASSERT_TRUE(writeFile(app + "/gui.dll", entryDll)) << app + "/gui.dll";
        // An empty std::function would throw when called, hence the test.
        if (c.prepare) c.prepare(app);
        std::vector<std::string> arguments = velmora(root + "/out/Velmora.exe");
        // Takes the options two at a time, each with its value. A list of one gives no pass here
        // and is added below. The pair --console and --windowed passes through the same way, as
        // two arguments in a row.
        for (size_t i = 0; i + 1 < c.extraOptions.size(); i += 2) {
            std::string value = c.extraOptions[i + 1] == "ICON" ? root + "/icon.png" : c.extraOptions[i + 1];
            // Just before APPDIR, and so behind the options from velmora: a second --entry or
            // --version comes after the valid one.
            arguments.insert(arguments.end() - 1, {c.extraOptions[i], value});
        }
        if (c.extraOptions.size() == 1) arguments.insert(arguments.end() - 1, c.extraOptions[0]);
        ProgramRun run = runPacker(arguments);
        std::string message = c.message;
        // The search goes on behind the path just put in, so the text of the path is not searched
        // for the marker again.
        for (size_t at = message.find("APP"); at != std::string::npos; at = message.find("APP", at + app.size())) {
            if (message.compare(at, 8, "APPDIR") != 0) message.replace(at, 3, app);
        }
        if (message.rfind("ICON", 0) == 0) message.replace(0, 4, root + "/icon.png");
        EXPECT_EQ(run.exitCode, 1);
        // Compared as a whole, so a second message, a warning or a missing line end would fail
        // too.
        EXPECT_EQ(run.err, "tarqen pack: " + message + "\n");
        EXPECT_EQ(run.out, "");
        // ls -A also lists names that begin with a dot, so a hidden temporary file left beside the
        // output would count as well.
        EXPECT_EQ(system(("test -z \"$(ls -A '" + root + "/out')\"").c_str()), 0) << "something was written";
    }
}

}  // namespace
