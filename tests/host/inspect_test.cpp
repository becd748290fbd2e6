// ./tarqen inspect from the outside: executables linked around attached data
// made here byte by byte, listed, verified, extracted; damaged and foreign
// files refused with the problem named, never a crash.
#include <stdio.h>
#include <string.h>
#include <zstd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "attached_data_format.h"
#include "host_run.h"
#include "image_settings_record.h"

namespace {

// One file's entry in the table. Nothing here checks the values, so a test can describe an entry
// that the packer would not write. A flags value with bit 2 makes tableOf write second as well,
// and the table's last entry carries bit 4, which the caller sets itself.
struct BlobEntry {
    uint32_t flags;
    uint64_t size;
    std::u16string name;
    std::u16string second = u"";
};

// Lowest byte first: the value 900 (0x0384) with a count of 8 becomes 84 03 and six zero bytes.
// Bits above count bytes are dropped without notice, so count must be wide enough for the value.
void appendLittleEndian(std::string& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An entry is 4 bytes of flags, 8 of size and the name in UTF-16 with a zero unit behind it.
// gui.dll therefore takes 12 + 14 + 2 = 28 bytes, and the three sample entries take 28 + 44 + 34 =
// 106. The tests below compute offsets from this layout, so a change here moves those too.
std::string tableOf(const std::vector<BlobEntry>& entries) {
    std::string table;
    for (const BlobEntry& entry : entries) {
        appendLittleEndian(table, entry.flags, 4);
        appendLittleEndian(table, entry.size, 8);
        for (char16_t unit : entry.name) appendLittleEndian(table, unit, 2);
        appendLittleEndian(table, 0, 2);
        // The second string follows the bit alone. Without bit 2 a filled second is left out, and
        // with the bit an empty one still writes its zero unit.
        if (entry.flags & 2) {
            for (char16_t unit : entry.second) appendLittleEndian(table, unit, 2);
            appendLittleEndian(table, 0, 2);
        }
    }
    return table;
}

// The header is 16 bytes: the table's size, then the stream's. The table's size is taken from the
// table itself, but the stream's is a parameter of its own, so that a case can state a length that
// differs from the bytes behind it.
std::string blobOf(const std::string& table, const std::string& stream, uint64_t streamSize) {
    std::string blob;
    appendLittleEndian(blob, table.size(), 8);
    appendLittleEndian(blob, streamSize, 8);
    return blob + table + stream;
}

// The blob with the digest record behind its stream: "tarqen.d", the given
// entry digests, the data digest of every byte before it, "tarqen.e".
std::string withDigests(const std::string& blob, const std::vector<uint64_t>& entryDigests) {
    // The record is 8 bytes of mark, 8 for each file, 8 for the data digest and 8 of end mark: 48
    // bytes for three files. The data digest must come after the entry digests, since it covers
    // them along with the header, table, stream and first mark. Wrong entry digests passed in are
    // therefore covered by a matching data digest.
    std::string data = blob + "tarqen.d";
    for (uint64_t digest : entryDigests) appendLittleEndian(data, digest, 8);
    appendLittleEndian(data, XXH3_64bits(data.data(), data.size()), 8);
    return data + "tarqen.e";
}

// The digests of the pieces of content that the sizes cut, in order.
std::vector<uint64_t> digestsOf(const std::string& content, const std::vector<uint64_t>& sizes) {
    // The sizes must add up to no more than content holds, as nothing here checks the range. With
    // 1000, 200 and 0 the pieces are bytes 0 to 999, bytes 1000 to 1199 and an empty one, which
    // has a digest like the others. Content behind the last piece is ignored.
    std::vector<uint64_t> digests;
    size_t at = 0;
    for (uint64_t size : sizes) {
        digests.push_back(XXH3_64bits(content.data() + at, size));
        at += size;
    }
    return digests;
}

// Makes one zstd frame that declares its content size, which ZSTD_compress2 does by default. With
// checksum set the frame ends in four bytes of content checksum. A failed compression gives an
// empty string, not a failure of its own, so it shows up later as an unexpected verdict of
// inspect.
std::string compress(const std::string& content, bool checksum) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::string stream(ZSTD_compressBound(content.size()), '\0');
    size_t size = ZSTD_compress2(context, stream.data(), stream.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    stream.resize(ZSTD_isError(size) ? 0 : size);
    return stream;
}

// A frame that does not say how many bytes it holds, as a streaming
// compressor that was not told the size writes it.
std::string compressWithoutContentSize(const std::string& content) {
    // Turning the content size off takes from inspect the bound that it otherwise has before
    // decoding. A table that promises too many bytes can then be found out only by decoding the
    // stream to its end.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::string stream(ZSTD_compressBound(content.size()), '\0');
    size_t size = ZSTD_compress2(context, stream.data(), stream.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    stream.resize(ZSTD_isError(size) ? 0 : size);
    return stream;
}

// The inverse of appendLittleEndian: it goes from the highest byte down, shifting what it has by 8
// bits each time. The cast to unsigned char matters, because a signed byte of 0x80 or more would
// set all the higher bits. The range from at to at + count must lie inside bytes.
uint64_t littleEndianAt(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The middle of the named section's bytes in the file.
// Where the section name starts in the file, and its size in memory.
std::pair<size_t, size_t> sectionOf(const std::string& image, const std::string& name) {
    // The four bytes at 0x3C give the place of the PE signature. Behind it, offset 6 has the
    // number of sections and offset 20 the size of the optional header. The section table begins
    // after the signature and file header (24 bytes) and that optional header, with 40 bytes for
    // each section.
    size_t pe = littleEndianAt(image, 0x3C, 4);
    size_t sections = littleEndianAt(image, pe + 6, 2), table = pe + 24 + littleEndianAt(image, pe + 20, 2);
    for (size_t i = 0; i < sections; ++i) {
        size_t header = table + 40 * i;
        // The NUL is compared too, so that a section whose name merely begins with this one does
        // not match. It also limits name to seven characters: the field has eight bytes, and a
        // name that fills it, such as .payload, has no NUL there.
        if (image.compare(header, name.size() + 1, name + '\0') == 0) {
            return {littleEndianAt(image, header + 20, 4), littleEndianAt(image, header + 8, 4)};
        }
    }
    // The test is marked as failed but goes on, because a function that returns a value cannot use
    // the ASSERT macros. The caller then works with offset 0, the start of the file.
    ADD_FAILURE() << "no section " << name;
    return {0, 0};
}

// Adds half of the size in memory to a place in the file, so the file must hold at least that much
// of the section. The middle keeps clear of the section's edges.
size_t middleOfSection(const std::string& image, const std::string& name) {
    auto [start, size] = sectionOf(image, name);
    return start + size / 2;
}

// The last line of a sound image's --verify: its checksum and length.
std::string checksumLine(const std::string& image) {
    // The checksum field lies 64 bytes into the optional header, which starts 24 bytes behind the
    // PE signature. It is only read here, not computed: the line is what inspect should print if
    // its own sum over the file agrees with the stored one.
    uint32_t checksum = static_cast<uint32_t>(littleEndianAt(image, littleEndianAt(image, 0x3C, 4) + 24 + 64, 4));
    char line[128];
    snprintf(line, sizeof line, "verified: the image checksum 0x%08x matches all %zu bytes of the file\n", checksum,
             image.size());
    return line;
}

// The sizes add up to the 1200 bytes of the fixture's content, and the tests rely on that sum. The
// last entry is an empty file, so the end of the table and a file without bytes are covered
// together.
const std::vector<BlobEntry> sampleEntries = {
    {0, 1000, u"gui.dll"}, {0, 200, u"docs\\readme.txt"}, {4, 0, u"data\\empty"}};

// Each test gets a fresh directory and the same content. The usual path is tableOf, compress,
// blobOf, perhaps withDigests, then link, after which runPacker inspects the executable and the
// test compares exit code, output and error text.
class Inspector : public ::testing::Test {
  protected:
    // Stops the test when no directory could be made: with an empty root, a path such as root +
    // "/sample.exe" would lie at the top of the file system.
    void SetUp() override {
        root = makeTemporaryDirectory("inspect_test");
        ASSERT_FALSE(root.empty());
        content = noise(1200, 1);
    }
    void TearDown() override { removeTree(root); }

    // An executable around the blob, as the packer links every one.
    std::string link(const std::string& blob, const std::string& name) {
        // The packer must accept the blob as it is, even a damaged one, so that the damage is left
        // for inspect to find. A second call with the same name writes the same .bin and .exe
        // again, so a test that needs two images at once gives them different names.
        std::string data = root + "/" + name + ".bin", exe = root + "/" + name + ".exe";
        EXPECT_TRUE(writeFile(data, blob));
        ProgramRun run = runPacker({"--attached-data", data, "--product", "Velmora", "--version", "1.2.27", "--output",
                                    exe, "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << describeRun(run);
        return exe;
    }

    std::string root, content;
};

// Builds up one expected text and compares whole outputs with it, so a changed word or space in
// the listing fails here. Later parts of the test repeat the check for the JSON, for an image with
// digests and for a stream of two frames.
TEST_F(Inspector, ListsTheSettingsAndTheTableAndVerifiesASoundImage) {
    std::string table = tableOf(sampleEntries), stream = compress(content, false);
    std::string exe = link(blobOf(table, stream, stream.size()), "sample");
    // The sizes that depend on the compressor are computed from the strings the image was made of,
    // the others are written out. The attached data is the 16 bytes of header plus table and
    // stream. The version 1.2.27 gains a fourth part, 0, as the file version.
    std::string expected =
        "product          Velmora\n"
        "version          1.2.27\n"
        "file version     1.2.27.0\n"
        "target spec      {CACHE_DIR}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}\n"
        "subsystem        gui\n"
        "execution level  asInvoker\n"
        "manifest name    Velmora\n"
        "mode             dll (a host run loads the first file)\n"
        "made by          tarqen " TARQEN_VERSION ", its launcher decoding with zstd " ZSTD_VERSION_STRING "\n"
        "files            3 files, 1200 bytes\n"
        "attached data    " + std::to_string(16 + table.size() + stream.size()) + " bytes\n"
        "table            " + std::to_string(table.size()) + " bytes, 3 files\n"
        "stream           " + std::to_string(stream.size()) + " bytes, 1 frame\n"
        "digests          none\n"
        "cache            none (every start extracts afresh)\n"
        "extracts into    {CACHE_DIR}\\Velmora\\run_{PID}_{TIME_US}_{RANDOM} ({CACHE_DIR}: the user's folder on the "
        "machine that runs it; a new directory at every start)\n";
    // The short form ends in a hint about the other options, which --files and --verify do not
    // print. It is therefore added for this comparison alone and kept out of expected.
    ProgramRun listed = runPacker({"inspect", exe});
    EXPECT_EQ(listed.exitCode, 0) << describeRun(listed);
    EXPECT_EQ(listed.out, expected + "\n--files lists the 3 files, --verify decodes and checks them, --sbom writes "
                                     "their bill of materials\n");
    EXPECT_EQ(listed.err, "");

    // From here on expected includes the table, since --verify prints the same listing as --files
    // before its verdict.
    expected +=
        "\n"
        "flags: 0 a file, 4 the table's last file (1 means nothing; 2, a second string, the launcher refuses)\n"
        "flags  size  name\n"
        "    0  1000  gui.dll\n"
        "    0   200  docs\\readme.txt\n"
        "    4     0  data\\empty\n";
    ProgramRun files = runPacker({"inspect", "--files", exe});
    EXPECT_EQ(files.exitCode, 0) << describeRun(files);
    EXPECT_EQ(files.out, expected);
    EXPECT_EQ(files.err, "");

    ProgramRun verified = runPacker({"inspect", "--verify", exe});
    EXPECT_EQ(verified.exitCode, 0) << describeRun(verified);
    EXPECT_EQ(verified.out, expected + "\nverified: 3 files, 1200 bytes decoded; names, sizes, frames and the "
                                       "table's end are sound\n" + checksumLine(readFile(exe)));

    ProgramRun json = runPacker({"inspect", "--json", "--verify", exe});
    ASSERT_EQ(json.exitCode, 0) << describeRun(json);
    nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["product"], "Velmora");
    EXPECT_EQ(document["targetSpec"], "{CACHE_DIR}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}");
    EXPECT_EQ(document["subsystem"], "gui");
    EXPECT_EQ(document["executionLevel"], "asInvoker");
    EXPECT_EQ(document["mode"], "dll");
    EXPECT_EQ(document["streamSize"], stream.size());
    EXPECT_EQ(document["frames"], 1);
    EXPECT_EQ(document["verified"], true);
    EXPECT_EQ(document["cache"], false);
    // The whole array is compared, so an extra key in an entry would fail the test too. This image
    // has no digest record, and its entries must have no digest.
    EXPECT_EQ(document["files"], nlohmann::json::parse(R"([{"name": "gui.dll", "size": 1000, "flags": 0},
        {"name": "docs\\readme.txt", "size": 200, "flags": 0}, {"name": "data\\empty", "size": 0, "flags": 4}])"));

    // With the digest record: named in the listing, checked when verifying,
    // each file's digest and the data's in the JSON.
    std::vector<uint64_t> digests = digestsOf(content, {1000, 200, 0});
    std::string digested = link(withDigests(blobOf(table, stream, stream.size()), digests), "digested");
    ProgramRun listedDigests = runPacker({"inspect", "--verify", digested});
    EXPECT_EQ(listedDigests.exitCode, 0) << describeRun(listedDigests);
    EXPECT_NE(listedDigests.out.find("\ndigests          XXH3-64 of the attached data and of every file\n"),
              std::string::npos) << listedDigests.out;
    EXPECT_NE(listedDigests.out.find("table's end are sound; every digest matches\n"), std::string::npos);
    ProgramRun digestJson = runPacker({"inspect", "--json", digested});
    ASSERT_EQ(digestJson.exitCode, 0) << describeRun(digestJson);
    nlohmann::json digestDocument = nlohmann::json::parse(digestJson.out);
    // Sixteen hex digits and the NUL. The width of 16 keeps leading zeros, without which a digest
    // below 2^60 would be printed shorter and not match. Entry 1 is docs\readme.txt, whose digest
    // covers bytes 1000 to 1199 of the content.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digests[1]));
    EXPECT_EQ(digestDocument["files"][1]["digest"], hex);
    EXPECT_EQ(digestDocument["dataDigest"].get<std::string>().size(), 16u);

    // Two frames, as a writer of independent frames makes them.
    std::string frames = compress(content.substr(0, 1000), true) + compress(content.substr(1000), true);
    // The cut at 1000 bytes falls on the border between the first and the second file. The table
    // is the one used above: only the stream differs, and the listing must count its frames.
    ProgramRun twoFrames = runPacker({"inspect", "--verify", link(blobOf(table, frames, frames.size()), "frames")});
    EXPECT_EQ(twoFrames.exitCode, 0) << describeRun(twoFrames);
    EXPECT_NE(twoFrames.out.find(std::to_string(frames.size()) + " bytes, 2 frames\n"), std::string::npos);
}

// Each fault of the attached data, named: those of the header and table when
// listing already, those of the stream and the names when verifying.
// Scripts cut and change attached data by the JSON's layout: every part and
// field lies where it says, in the file, with and without the digest record.
TEST_F(Inspector, JsonLayoutLocatesEveryPartOfTheAttachedDataInTheFile) {
    // A first entry with flags 1 (a bit without meaning), so that its flags
    // field reads as something other than zero.
    std::vector<BlobEntry> entries = sampleEntries;
    entries[0].flags = 1;
    std::string table = tableOf(entries), stream = compress(content, true);
    std::string plain = blobOf(table, stream, stream.size());
    std::string digested = withDigests(plain, digestsOf(content, {1000, 200, 0}));
    // The same checks run on both blobs. Their sizes differ just by the record behind the stream,
    // which is how the loop tells which one it has.
    for (const std::string& blob : {plain, digested}) {
        bool hasDigests = blob.size() != plain.size();
        SCOPED_TRACE(hasDigests ? "with digests" : "without digests");
        std::string exe = link(blob, hasDigests ? "digested" : "plain"), image = readFile(exe);
        ProgramRun json = runPacker({"inspect", "--json", exe});
        ASSERT_EQ(json.exitCode, 0) << describeRun(json);
        nlohmann::json layout = nlohmann::json::parse(json.out)["layout"];
        // A part's offset counts from the start of the file, so the bytes can be cut out of the
        // image directly.
        auto bytesOf = [&](const nlohmann::json& part) {
            return image.substr(part["offset"].get<size_t>(), part["size"].get<size_t>());
        };
        // A field's offset counts from the start of its part, not of the file, so the two are
        // added. In the header, streamSize should be found 8 bytes behind the header's own offset.
        auto fieldOf = [&](const nlohmann::json& part, const char* name) {
            const nlohmann::json& field = part["fields"][name];
            return littleEndianAt(image, part["offset"].get<size_t>() + field["offset"].get<size_t>(),
                                  field["size"].get<int>());
        };
        EXPECT_EQ(layout["byteOrder"], "little-endian");
        EXPECT_EQ(bytesOf(layout["attachedData"]), blob);
        EXPECT_EQ(bytesOf(layout["header"]), blob.substr(0, 16));
        EXPECT_EQ(bytesOf(layout["table"]), table);
        EXPECT_EQ(bytesOf(layout["stream"]), stream);
        EXPECT_EQ(fieldOf(layout["header"], "tableSize"), table.size());
        EXPECT_EQ(fieldOf(layout["header"], "streamSize"), stream.size());
        // The table's part begins with the first entry's record.
        EXPECT_EQ(fieldOf(layout["table"], "flags"), 1u);
        EXPECT_EQ(fieldOf(layout["table"], "size"), 1000u);
        if (hasDigests) {
            // Everything that withDigests added, from the first mark to the end mark, must belong
            // to the record's part.
            EXPECT_EQ(bytesOf(layout["digestRecord"]), blob.substr(plain.size()));
        } else {
            EXPECT_FALSE(layout.contains("digestRecord"));
        }
    }
}

// Each case goes through listing, verifying and extracting. listingFails separates what the
// header, table, frame headers and digest record show without decoding from what needs the decoded
// bytes or the check of the names.
TEST_F(Inspector, NamesTheFirstProblemOfADamagedImage) {
    std::string sound = compress(content, false);
    std::string checked = compress(content, true);
    std::string unsized = compressWithoutContentSize(content);
    std::string flippedChecksum = checked;
    // The last byte of this frame belongs to its content checksum. The content itself still
    // decodes in full, so the checksum is the one thing that disagrees.
    flippedChecksum.back() ^= 0x01;
    std::vector<BlobEntry> longer = sampleEntries;
    // The files now claim 1100 + 200 + 0 = 1300 bytes of a stream that has 1200. A frame that
    // declares its size shows this when listing. With the unsized frame it takes decoding: entry 2
    // begins at 1100, gets 100 of its 200 bytes, and the stream ends 100 short.
    longer[0].size = 1100;
    // Takes the entries by value and returns the changed copy, so the shared sampleEntries stay as
    // they are from case to case.
    auto with = [](std::vector<BlobEntry> entries, size_t index, BlobEntry entry) {
        entries[index] = entry;
        return entries;
    };
    struct Case {
        const char* what;
        std::string blob;
        bool listingFails;
        std::string problem;
    };
    std::string table = tableOf(sampleEntries);
    std::vector<uint64_t> digests = digestsOf(content, {1000, 200, 0});
    std::string digested = withDigests(blobOf(table, sound, sound.size()), digests);
    // Two sizes moved by 100 bytes, their sum kept, the record as packed.
    std::string moved = digested;
    // Both are places in the blob. The first size follows the header (16) and the entry's flags
    // (4), at 20. The second also follows the rest of the first entry, 12 bytes of numbers and 16
    // of name, at 48. Renaming or reordering the sample entries moves them.
    size_t firstSize = 16 + 4, secondSize = 16 + 12 + 16 + 4;
    moved.replace(firstSize, 8, std::string("\x84\x03\0\0\0\0\0\0", 8));   // 900
    moved.replace(secondSize, 8, std::string("\x2c\x01\0\0\0\0\0\0", 8));  // 300
    std::string renamed = digested;
    // Byte 28 is the low byte of the first letter, behind the header and the entry's flags and
    // size. Sizes and contents still fit their digests and the new name is valid, so the data
    // digest is the only check left to notice it.
    renamed[16 + 12] = 'q';  // gui.dll becomes qui.dll
    // One byte less leaves the end mark incomplete, though all digests before it are intact.
    std::string unmarked = digested.substr(0, digested.size() - 1);
    // A case should break one rule, so that the message is certain. The wrong file digest is put
    // in before withDigests computes the data digest, which therefore matches. The cut frame has
    // its true shorter length in the header, while the stream size case claims one byte too many.
    // In the surrogate case the literal is split, since the b would otherwise be read as part of
    // the hex escape.
    const std::vector<Case> cases = {
        {"moved sizes", moved, false, "entry 1 (gui.dll): its content differs from its recorded digest"},
        {"a file's digest", withDigests(blobOf(table, sound, sound.size()), {digests[0], digests[0], digests[2]}),
         false, "entry 2 (docs\\readme.txt): its content differs from its recorded digest"},
        {"a renamed file", renamed, false,
         "the attached data differs from its recorded digest (its header, table or stream is damaged)"},
        {"the record's end mark", unmarked, true, "the digest record behind the stream is damaged"},
        {"digests for two files of three", withDigests(blobOf(table, sound, sound.size()), {digests[0], digests[1]}),
         true, "the digest record holds 2 digests for 3 files"},
        {"sizes beyond the stream", blobOf(tableOf(longer), sound, sound.size()), true,
         "the table declares 1300 bytes of files, more than the stream can hold (at most 1200)"},
        {"sizes beyond a stream that declares none", blobOf(tableOf(longer), unsized, unsized.size()), false,
         "entry 2 (docs\\readme.txt): the stream ends 100 bytes before the end of this file"},
        {"checksum", blobOf(table, flippedChecksum, flippedChecksum.size()), false, "checksum"},
        {"bytes behind the last file", blobOf(tableOf(with(sampleEntries, 0, {0, 900, u"gui.dll"})), sound, sound.size()),
         false, "the stream holds 100 bytes behind the last file"},
        {"cut frame", blobOf(table, sound.substr(0, sound.size() - 8), sound.size() - 8), true, "frame 1"},
        {"dot-dot level", blobOf(tableOf(with(sampleEntries, 1, {0, 200, u"..\\evil"})), sound, sound.size()), false,
         "entry 2 (..\\evil): the name is empty, . or .., which Windows cannot hold as a file"},
        {"drive", blobOf(tableOf(with(sampleEntries, 1, {0, 200, u"C:\\evil"})), sound, sound.size()), false,
         "entry 2 (C:\\evil): the name holds the character :, which Windows does not allow"},
        {"empty level", blobOf(tableOf(with(sampleEntries, 1, {0, 200, u"docs\\\\x"})), sound, sound.size()), false,
         "entry 2 (docs\\\\x): the name has an empty level"},
        {"device", blobOf(tableOf(with(sampleEntries, 1, {0, 200, u"docs\\aux.txt"})), sound, sound.size()), false,
         "AUX is a device name"},
        {"surrogate", blobOf(tableOf(with(sampleEntries, 1, {0, 200, u"a\xD800" "b"})), sound, sound.size()), false,
         "unpaired surrogate"},
        {"second string", blobOf(tableOf(with(sampleEntries, 1, {2, 200, u"x", u"y"})), sound, sound.size()), false,
         "entry 2 (x): has a second string, which the launcher refuses"},
        {"flags 8", blobOf(tableOf(with(sampleEntries, 1, {8, 200, u"x"})), sound, sound.size()), true,
         "entry 2: flags 8 (only 0 to 7 are valid)"},
        {"no last entry", blobOf(tableOf(with(sampleEntries, 2, {0, 0, u"data\\empty"})), sound, sound.size()), true,
         "the table ends without a last entry"},
        {"bytes behind the table", blobOf(table + std::string(2, '\0'), sound, sound.size()), true,
         "2 bytes follow the last entry in the table"},
        {"stream size", blobOf(table, sound, sound.size() + 1), true, "the stream size"},
        {"not zstd", blobOf(table, noise(300, 2), 300), true, "frame 1 of the stream is damaged"},
        {"header only", std::string(15, '\0'), true, "shorter than its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string exe = link(c.blob, "damaged");
        ProgramRun listed = runPacker({"inspect", exe});
        ProgramRun verified = runPacker({"inspect", "--verify", exe});
        EXPECT_EQ(listed.exitCode, c.listingFails ? 1 : 0) << describeRun(listed);
        EXPECT_EQ(verified.exitCode, 1) << describeRun(verified);
        EXPECT_EQ(verified.out, "");
        // rfind with position 0 can match only at the start, so the result 0 means that the text
        // begins with this prefix. The same idiom is used in the tests below.
        EXPECT_EQ(verified.err.rfind("tarqen inspect: " + exe + ": ", 0), 0u) << verified.err;
        EXPECT_NE(verified.err.find(c.problem), std::string::npos) << verified.err;
        // One problem gives one line: the first fault ends the run, and no later fault is added to
        // the output.
        EXPECT_EQ(std::count(verified.err.begin(), verified.err.end(), '\n'), 1) << verified.err;
        std::string extracted = root + "/extracted";
        // Extraction must refuse the image even where listing accepts it, and must leave neither
        // the target directory nor an entry with partial in its name beside it.
        ProgramRun extract = runPacker({"inspect", exe, "--extract", extracted});
        EXPECT_EQ(extract.exitCode, 1) << describeRun(extract);
        EXPECT_FALSE(exists(extracted));
        // The printed count is compared and not the exit code, because grep -c exits with 1 when
        // it counts nothing, which is the wanted result here.
        EXPECT_EQ(runProgram({"sh", "-c", "ls -a '" + root + "' | grep -c partial"}).out, "0\n");
    }
}

// One byte changed anywhere in a packed image, or one added: --verify names
// the problem of the attached data where it finds one, and the image
// checksum names every other. A byte of code that no check of the attached
// data reads is the damage that matters most: the image would crash.
TEST_F(Inspector, ReportsADamagedByteAnywhereInTheImage) {
    // The frame has a checksum so that a changed byte in the stream is noticed even where the
    // decoder could turn it into other content without an error.
    std::string stream = compress(content, true);
    std::string blob = blobOf(tableOf(sampleEntries), stream, stream.size());
    std::string exe = link(blob, "sound");
    std::string image = readFile(exe);
    // The blob is searched for in the file, which gives the place of the attached data without
    // reading the settings record.
    size_t dataAt = image.find(blob), pe = littleEndianAt(image, 0x3C, 4), checksumAt = pe + 24 + 64;
    ASSERT_NE(dataAt, std::string::npos);
    uint32_t checksum = static_cast<uint32_t>(littleEndianAt(image, checksumAt, 4));
    // A PE image may leave this field zero when it has no checksum. The cases below need a real
    // one to compare with.
    ASSERT_NE(checksum, 0u);

    ProgramRun sound = runPacker({"inspect", "--verify", exe});
    EXPECT_EQ(sound.exitCode, 0) << describeRun(sound);
    std::string line = checksumLine(image);
    // Compares the end of the output with the expected line. The min keeps the start position from
    // going below zero when the output is shorter than the line, so a short output fails the
    // comparison instead of making substr throw.
    EXPECT_EQ(sound.out.substr(sound.out.size() - std::min(sound.out.size(), line.size())), line);

    // A name's letter in the table that leaves a valid name: only the
    // checksum sees it.
    std::string readme = tableOf({{0, 0, u"readme"}}).substr(12, 12);
    // The search text is the word readme in UTF-16 without its closing zero unit, so it is found
    // inside docs\readme.txt. The place found is the low byte of the r: 0x72 with bit 0x40 changed
    // is 0x32, which makes the name docs\2eadme.txt, still a valid one.
    size_t nameAt = blob.find(readme);
    ASSERT_NE(nameAt, std::string::npos);
    struct Case {
        const char* what;
        size_t at;           // the byte changed; the file's end: one byte added
        std::string stored;  // the checksum field after the change
        std::string problem; // empty: the checksum's message
    };
    char stored[16], changedField[16];
    snprintf(stored, sizeof stored, "0x%08x", checksum);
    // The loop changes the first byte of the field, which is the lowest byte of the number, so the
    // stored checksum will read as the old one with bit 0x40 changed.
    snprintf(changedField, sizeof changedField, "0x%08x", checksum ^ 0x40);
    // A case without a problem text expects the checksum's message. The stack reserve begins 72
    // bytes into the optional header of a 64-bit image, so offset 73 is its second byte and the
    // change amounts to 0x4000. The last case names the position just behind the image.
    const std::vector<Case> cases = {
        {"code", middleOfSection(image, ".text"), stored, ""},
        {"resource", middleOfSection(image, ".rsrc"), stored, ""},
        {"header: the stack reserve", pe + 24 + 73, stored, ""},
        {"header: the checksum itself", checksumAt, changedField, ""},
        {"attached data: a name", dataAt + nameAt, stored, ""},
        {"attached data: the stream", dataAt + blob.size() - stream.size() / 2, stored,
         "entry 1 (gui.dll): the stream is damaged: zstd: "},
        {"a byte behind the end", image.size(), stored, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = image;
        // Changing a bit, rather than storing a fixed value, ensures that the byte really differs.
        // A position at the file's end has no byte to change, so one is added there.
        if (c.at < damaged.size()) damaged[c.at] ^= 0x40;
        else damaged += '\0';
        std::string path = root + "/damaged.exe";
        ASSERT_TRUE(writeFile(path, damaged));
        ProgramRun run = runPacker({"inspect", "--verify", path});
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.out, "");
        std::string prefix = "tarqen inspect: " + path + ": ";
        if (c.problem.empty()) {
            std::string given = "damaged: the image checksum is " + c.stored + ", but the file's bytes give 0x";
            ASSERT_EQ(run.err.rfind(prefix + given, 0), 0u) << run.err;
            // What is left must be eight lowercase hex digits and a newline, 9 characters with the
            // first other character at index 8. The value itself is not known to the test, just
            // that it differs from the stored one.
            std::string computed = run.err.substr(prefix.size() + given.size());
            EXPECT_EQ(computed.size(), 9u) << run.err;
            EXPECT_EQ(computed.find_first_not_of("0123456789abcdef"), 8u) << run.err;
            EXPECT_NE("0x" + computed.substr(0, 8), c.stored) << run.err;
            EXPECT_EQ(computed.back(), '\n');
        } else {
            EXPECT_EQ(run.err.rfind(prefix + c.problem, 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// A settings record that a damaged image carries is named, field by field,
// as a start refuses it (checkSettingsRecord); nothing is decoded.
TEST_F(Inspector, NamesTheFaultOfADamagedSettingsRecord) {
    std::string stream = compress(content, false);
    std::string image = readFile(link(blobOf(tableOf(sampleEntries), stream, stream.size()), "record"));
    // The record starts where the .tarqen section starts in the file, so the offsets from the
    // record's header can be added to it directly.
    size_t record = sectionOf(image, ".tarqen").first;
    auto set = [](std::string& bytes, size_t at, uint64_t value, int count) {
        for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    struct Case {
        const char* what;
        size_t offset;
        uint64_t value;
        int count;
        std::string problem;
    };
    // The values lie just outside what a record may have, or far outside. One worker and 65 are
    // both refused, while the test of crafted frames packs for two. The length is made from a
    // uint64_t because shifting an int by 40 bits would be undefined.
    const std::vector<Case> cases = {
        {"size", settingsRecordSizeOffset, 64, 4, "it says it is 64 bytes, not 5152"},
        {"flags", settingsFlagsOffset, 0x10, 4, "it has unknown flags 0x10"},
        {"one worker", settingsWorkersOffset, 1, 4, "it names 1 parallel workers"},
        {"65 workers", settingsWorkersOffset, 65, 4, "it names 65 parallel workers"},
        {"product's end", settingsProductNameOffset + 2 * (settingsProductNameCapacity - 1), 'x', 2,
         "one of its strings has no end"},
        {"data address", settingsAttachedDataRvaOffset, 0x7FFFFFF0, 4,
         "the attached data it names lies outside the image"},
        {"data length", settingsAttachedDataLengthOffset, uint64_t(1) << 40, 8,
         "the attached data it names lies outside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = image;
        // Every unit of the product up to the last one, so that none is its NUL.
        if (c.offset == settingsProductNameOffset + 2 * (settingsProductNameCapacity - 1)) {
            // The packed product Velmora has its zero unit after seven letters, so overwriting the
            // last unit alone would leave a string that still ends. Every unit is filled, and the
            // general step below then writes the last one again with the same value.
            for (size_t i = 0; i < settingsProductNameCapacity; ++i) {
                set(damaged, record + settingsProductNameOffset + 2 * i, 'x', 2);
            }
        }
        set(damaged, record + c.offset, c.value, c.count);
        std::string path = root + "/damaged.exe";
        ASSERT_TRUE(writeFile(path, damaged));
        ProgramRun run = runPacker({"inspect", "--verify", path});
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.out, "");
        // The changed bytes put the image checksum out as well. The exact text shows that the
        // record's fault is the one reported, and that it is found before the checksum is
        // compared.
        EXPECT_EQ(run.err, "tarqen inspect: " + path + ": damaged: the settings record is unsound: " + c.problem + "\n");
    }
}

// An image of the layout that earlier versions linked: its .tarqen section
// holds the directory "tarqen.1" of addresses (of the attached data, its
// length, the three strings and the mode's byte) instead of the record.
// Made here from a written image by putting such a directory where its
// record starts, pointing at the record's own strings, the .payload
// section and two fields behind the record: inspect shows the same.
TEST_F(Inspector, ReadsTheLinkedLayoutOfEarlierImages) {
    std::string stream = compress(content, false);
    std::string exe = link(blobOf(tableOf(sampleEntries), stream, stream.size()), "written");
    std::string image = readFile(exe);
    size_t pe = littleEndianAt(image, 0x3C, 4), table = pe + 24 + littleEndianAt(image, pe + 20, 2);
    // Gives the address of a section in memory (offset 12 of its header), unlike sectionOf, which
    // gives its place in the file. The name is filled up to eight bytes with NULs before
    // comparing, so that .payload, which takes up the whole field, is found too.
    auto addressOf = [&](const std::string& name) -> uint32_t {
        for (size_t i = 0; i < littleEndianAt(image, pe + 6, 2); ++i) {
            if (image.compare(table + 40 * i, 8, (name + std::string(8, '\0')).substr(0, 8)) == 0) {
                return static_cast<uint32_t>(littleEndianAt(image, table + 40 * i + 12, 4));
            }
        }
        ADD_FAILURE() << "no section " << name;
        return 0;
    };
    auto set = [&](size_t at, uint64_t value, int count) {
        for (int i = 0; i < count; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    size_t record = sectionOf(image, ".tarqen").first;
    uint32_t recordAddress = addressOf(".tarqen");
    // Read before the directory is written over the start of the record, while the record's fields
    // are still as the packer wrote them.
    uint64_t length = littleEndianAt(image, record + settingsAttachedDataLengthOffset, 8);
    // Two fields that the directory needs are put behind the record, where they overwrite none of
    // it: eight bytes of length, then one byte for the mode. The section must have at least nine
    // bytes in the file behind the record.
    size_t lengthAt = settingsRecordBytes, kindAt = settingsRecordBytes + 8;
    set(record + lengthAt, length, 8);
    set(record + kindAt, 0, 1);
    // From here on the section begins with the directory's mark. The entries that follow are
    // 4-byte addresses relative to the image: the place of a string is the section's address plus
    // the string's offset in the record, so the strings stay where they are.
    image.replace(record, imageDirectoryMagicBytes, imageDirectoryMagic, imageDirectoryMagicBytes);
    set(record + imageDirectoryAttachedDataOffset, addressOf(".payload"), 4);
    set(record + imageDirectoryLengthOffset, recordAddress + lengthAt, 4);
    set(record + imageDirectoryTargetSpecOffset, recordAddress + settingsTargetSpecOffset, 4);
    set(record + imageDirectoryProductOffset, recordAddress + settingsProductNameOffset, 4);
    set(record + imageDirectoryVersionOffset, recordAddress + settingsVersionTextOffset, 4);
    set(record + imageDirectoryEntryKindOffset, recordAddress + kindAt, 4);
    std::string linked = root + "/linked.exe";
    ASSERT_TRUE(writeFile(linked, image));

    ProgramRun written = runPacker({"inspect", "--json", exe}), earlier = runPacker({"inspect", "--json", linked});
    ASSERT_EQ(written.exitCode, 0) << describeRun(written);
    ASSERT_EQ(earlier.exitCode, 0) << describeRun(earlier);
    nlohmann::json expected = nlohmann::json::parse(written.out), got = nlohmann::json::parse(earlier.out);
    // The two documents are compared whole, including the layout of the attached data, whose bytes
    // did not move. Only the path and the two version stamps may differ, so they are evened out
    // first.
    expected["file"] = linked;
    // Those images carry no stamp of the tarqen that made them.
    expected.erase("tarqenVersion");
    expected.erase("zstdVersion");
    EXPECT_EQ(got, expected);
    ProgramRun verified = runPacker({"inspect", "--verify", linked});
    // The checksum field was not updated after the patching, so a refusal is right. That it names
    // the checksum shows that the settings and the attached data were read without a problem of
    // their own.
    EXPECT_EQ(verified.exitCode, 1) << "the changed bytes are in the checksum: " << describeRun(verified);
    EXPECT_NE(verified.err.find("damaged: the image checksum is"), std::string::npos) << verified.err;
}

TEST_F(Inspector, ExtractsThePackedTreeIntoANewDirectory) {
    std::string app = root + "/app";
    // The literal is split behind \xBC because the letters b and e are hex digits and would be
    // taken into the escape.
    ASSERT_EQ(runProgram({"mkdir", "-p", app + "/lib/deeper", app + "/\xC3\xBC" "bersicht"}).exitCode, 0);
    ASSERT_TRUE(writeFile(app + "/gui.dll", readFile(std::string(WINE_DLLS) + "/version.dll")));
    ASSERT_TRUE(writeFile(app + "/lib/deeper/big.bin", noise(300 * 1024, 3)));
    ASSERT_TRUE(writeFile(app + "/lib/empty", ""));
    // This name begins with a character of four UTF-8 bytes, which needs a surrogate pair in the
    // table's UTF-16. It must come back as the same four bytes.
    ASSERT_TRUE(writeFile(app + "/\xC3\xBC" "bersicht/\xF0\x9F\x93\xA6.txt", "non-ASCII"));
    std::string exe = root + "/Velmora.exe";
    // Packs a real directory here, unlike link, so names and contents go through the packer's own
    // table and stream before they are extracted.
    ProgramRun packed = runPacker({"--entry", "gui.dll", "--product", "Velmora", "--version", "1.2.27", "--level", "3",
                                   "--output", exe, "--quiet", app});
    ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);

    std::string extracted = root + "/extracted";
    ProgramRun run = runPacker({"inspect", exe, "--extract", extracted});
    EXPECT_EQ(run.exitCode, 0) << describeRun(run);
    EXPECT_EQ(run.out, exe + ": 4 files extracted into " + extracted + "\n");
    // diff -r reports files that exist on one side alone as well as different contents, so exit
    // code 0 covers names, levels, bytes and the empty file.
    ProgramRun compared = runProgram({"diff", "-r", app, extracted});
    EXPECT_EQ(compared.exitCode, 0) << compared.out;

    // An existing directory, even an empty one, is never written into.
    std::string existing = root + "/existing";
    mkdir(existing.c_str(), 0755);
    run = runPacker({"inspect", exe, "--extract", existing});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "tarqen inspect: --extract " + existing + ": exists already; give a new directory\n");
    EXPECT_EQ(runProgram({"sh", "-c", "ls -A '" + existing + "' | wc -l"}).out, "0\n");
}

TEST_F(Inspector, RefusesWhatIsNotOneOfTarqensExecutables) {
    // The content is compressed once for the stream and once for its size. Both calls give the
    // same bytes, as the input and the parameters are the same.
    std::string exe = link(blobOf(tableOf(sampleEntries), compress(content, false), compress(content, false).size()),
                           "sample");
    std::string image = readFile(exe);
    ASSERT_TRUE(writeFile(root + "/text.exe", "just some text\n"));
    ASSERT_TRUE(writeFile(root + "/empty.exe", ""));
    ASSERT_TRUE(writeFile(root + "/headers.exe", image.substr(0, 1024)));
    ASSERT_TRUE(writeFile(root + "/cut.exe", image.substr(0, image.size() / 2)));
    const std::string notepad = std::string(WINE_DLLS) + "/notepad.exe";
    const std::string dll = std::string(WINE_DLLS) + "/version.dll";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {root + "/text.exe", "is not a PE image"},
        {root + "/empty.exe", "is not a PE image"},
        {root + "/missing.exe", "no such file"},
        {root, "is not a regular file"},
        {root + "/headers.exe", "is cut short"},
        {root + "/cut.exe", "is cut short"},
        {notepad, "is a PE image, but not one of tarqen's executables (it has no .tarqen section)"},
        {dll, "is a PE image, but not one of tarqen's executables"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        // Both forms must refuse with the same message and print nothing to standard output, so a
        // script that reads the JSON does not get half a document.
        for (const char* option : {"--verify", "--json"}) {
            ProgramRun run = runPacker({"inspect", option, path});
            EXPECT_EQ(run.exitCode, 1) << describeRun(run);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("tarqen inspect: " + path + ": " + message, 0), 0u) << run.err;
        }
    }
}

// The robustness campaign's mutations of a built executable, anywhere in the
// file and inside the attached data, and cuts: the inspector reports a
// problem (exit 1) for every one that changed the file, sound (exit 0) only
// for one that left it as it was, and never crashes or fails inside.
TEST_F(Inspector, MutatedImagesGiveAVerdictNeverACrash) {
    std::string stream = compress(content, true);
    std::string blob = blobOf(tableOf(sampleEntries), stream, stream.size());
    std::string image = readFile(link(blob, "sample"));
    size_t dataAt = image.find(blob);
    ASSERT_NE(dataAt, std::string::npos);
    // A fixed seed gives the same 400 mutations on every run, so the number in a failure message
    // is enough to find the image again.
    std::mt19937 random(16);
    for (int i = 0; i < 400; ++i) {
        std::string mutated = image;
        int kind = i % 4;
        if (kind == 0) {
            // Changes 1 to 8 bytes. A position may be drawn twice, and a byte may be given the
            // value it already had, so a mutation can leave the image as it was.
            for (int k = random() % 8 + 1; k > 0; --k) mutated[random() % mutated.size()] = static_cast<char>(random());
        } else if (kind == 1) {
            // Keeps to the attached data, a small part of the file that changes spread over the
            // whole image would seldom reach.
            for (int k = random() % 4 + 1; k > 0; --k) mutated[dataAt + random() % blob.size()] = static_cast<char>(random());
        } else if (kind == 2) {
            // The PE headers and the section table.
            for (int k = random() % 4 + 1; k > 0; --k) mutated[random() % 1024] = static_cast<char>(random());
        } else {
            // The remainder is below the present size, so the file loses at least one byte and may
            // become empty.
            mutated.resize(random() % mutated.size());
        }
        std::string path = root + "/mutated.exe";
        ASSERT_TRUE(writeFile(path, mutated));
        ProgramRun run = runPacker({"inspect", "--verify", path});
        // Any other exit code, such as that of a crash, ends the test at once. The mutation's
        // number and the run are in the message.
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "mutation " << i << ": " << describeRun(run);
        // The verdict is compared with the bytes, not with the kind of mutation, because of the
        // mutations that change nothing. For these, exit code 0 is the right answer.
        EXPECT_EQ(run.exitCode, mutated == image ? 0 : 1) << "mutation " << i << ": " << describeRun(run);
        if (run.exitCode == 1) {
            EXPECT_EQ(run.err.rfind("tarqen inspect: " + path + ": ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

}  // namespace

namespace {

// Compresses content as one frame with the given parameters set.
std::string compressWith(const std::string& content, const std::vector<std::pair<ZSTD_cParameter, int>>& parameters) {
    // The parameters are set in the given order, and what is not named keeps zstd's default,
    // including the level and the declared content size. As in compress, an error gives an empty
    // string.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    for (const auto& [parameter, value] : parameters) ZSTD_CCtx_setParameter(context, parameter, value);
    std::string stream(ZSTD_compressBound(content.size()), '\0');
    size_t size = ZSTD_compress2(context, stream.data(), stream.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    stream.resize(ZSTD_isError(size) ? 0 : size);
    return stream;
}

// The frame with another window descriptor (the byte behind its frame
// header descriptor, which a frame that is no single segment has).
std::string withWindowDescriptor(std::string frame, unsigned char descriptor) {
    // Byte 4 follows the frame's magic number, and its bit 0x20 marks a single segment. In such a
    // frame byte 5 would belong to another field, and changing it would damage something else than
    // the window.
    EXPECT_EQ(static_cast<unsigned char>(frame[4]) & 0x20, 0) << "a single-segment frame has no window descriptor";
    // The upper five bits are the exponent above 10 and the lower three add eighths. 0x00 is
    // therefore a window of 2^10 = 1024 bytes, and 0x88, with 17 in the upper bits, is 2^27 =
    // 134217728. The content checksum does not cover this byte and still matches.
    frame[5] = static_cast<char>(descriptor);
    return frame;
}

}  // namespace

// Crafted frame streams with correct digests, packed for two workers: the
// launcher under Wine and inspect --verify give the same verdict on each.
// The second file repeats a 40 KiB piece, so that its frame refers back
// further than a 1 KiB window.
TEST_F(Inspector, TheLauncherAndVerifyGiveOneVerdictOnCraftedFrames) {
    std::string program = readFile(WINE_DLLS "/hostname.exe");
    ASSERT_FALSE(program.empty());
    // Fifteen pieces make exactly 600 KiB. A repeat refers back 40960 bytes, which fits the 128
    // KiB window that the frame is made with but not the 1 KiB one that a case claims.
    std::string piece = noise(40 * 1024, 7), repeated;
    while (repeated.size() < 600 * 1024) repeated += piece;
    std::vector<BlobEntry> entries = {{0, program.size(), u"hostname.exe"}, {4, repeated.size(), u"data.bin"}};
    std::vector<uint64_t> digests = digestsOf(program + repeated, {program.size(), repeated.size()});
    std::string first = compressWith(program, {{ZSTD_c_checksumFlag, 1}});
    // More than its window of 128 KiB, so the frame is no single segment
    // and declares its window.
    std::string windowed = compressWith(repeated, {{ZSTD_c_windowLog, 17}, {ZSTD_c_checksumFlag, 1}});
    // runs is the verdict expected of both programs: exit code 0 from each, or a refusal by each.
    struct Case {
        const char* what;
        std::string second;
        std::vector<BlobEntry> entries;
        bool runs;
        std::string problem;  // what --verify says, after the file's path
    };
    std::vector<BlobEntry> shorter = entries;
    // The frames still declare and hold the full content, so they exceed the files by 100 bytes.
    // The digests are computed for the shorter size, which leaves the sums as the one thing that
    // disagrees.
    shorter[1].size -= 100;
    const std::string noContentSize =
        "frame 2 of 2 declares no content size, by which a start that decodes the frames in parallel places their bytes";
    const std::string total = std::to_string(program.size() + repeated.size());
    // The first case shows that the layout itself is accepted, so the refusals of the others come
    // from the second frame or the sizes. The share in the window case is half of 2^27, as two
    // frames are decoded at once: 134217728 / 2 = 67108864.
    const Case cases[] = {
        {"two sound frames", windowed, entries, true, ""},
        {"a frame without its content size", compressWith(repeated, {{ZSTD_c_contentSizeFlag, 0}}), entries, false,
         noContentSize},
        {"without its content size, a 2^27 window",
         compressWith(repeated, {{ZSTD_c_contentSizeFlag, 0}, {ZSTD_c_windowLog, 27}}), entries, false, noContentSize},
        // A patched zstd refuses its blocks of 128 KiB, another build decodes
        // the frame whole into a piece of the parallel way anyway: the
        // rules refuse it, before either is asked.
        {"a 2^10 window that the frame's blocks exceed", withWindowDescriptor(windowed, 0x00), entries, false,
         "frame 2 of 2 holds a block larger than its window of 1024 bytes allows"},
        {"a 2^27 window, beyond the share of one of two", withWindowDescriptor(windowed, 0x88), entries, false,
         "frame 2 of 2 declares a window of 134217728 bytes, beyond its share of the largest window with 2 frames "
         "decoded at once (67108864 bytes)"},
        {"frames that declare more than the files hold", windowed, shorter, false,
         "the frames declare " + total + " bytes, but the files hold " +
             std::to_string(program.size() + repeated.size() - 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream = first + c.second;
        // Uses the sizes of this case, not those of the sound entries, so that no digest is wrong
        // and the intended fault is the one reported.
        std::vector<uint64_t> sizes;
        for (const BlobEntry& entry : c.entries) sizes.push_back(entry.size);
        std::string blob = withDigests(blobOf(tableOf(c.entries), stream, stream.size()), digestsOf(program + repeated, sizes));
        std::string data = root + "/crafted.bin", exe = root + "/crafted.exe";
        ASSERT_TRUE(writeFile(data, blob));
        // Removes the previous case's executable, so that the checks below cannot run on an old
        // image if this pack writes none.
        unlink(exe.c_str());
        ProgramRun packed = runPacker({"--attached-data", data, "--product", "Crafted", "--version", "1.0.0",
                                       "--entry-exe", "--parallel-extraction=2", "--output", exe, "--quiet"});
        ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
        ProgramRun verified = runPacker({"inspect", "--verify", exe});
        // Really starts the executable, with the launcher decoding the frames itself. Its answer
        // is compared with the same flag as that of inspect, so a rule changed in one of the two
        // shows up here.
        ProgramRun started = runProgram({TARQEN_SOURCE_DIR "/cmake/wine-exec", exe});
        EXPECT_EQ(verified.exitCode, c.runs ? 0 : 1) << describeRun(verified);
        if (!c.runs) EXPECT_EQ(verified.err, "tarqen inspect: " + exe + ": " + c.problem + "\n");
        // The launcher gives one general message for all these faults, while inspect names each.
        // The text ends in a carriage return and newline, as the Windows program writes it.
        EXPECT_EQ(started.exitCode, c.runs ? 0 : 2) << describeRun(started);
        if (!c.runs) EXPECT_EQ(started.out, "Error, couldn't decode attached data.\r\n") << describeRun(started);
    }
}

// A crafted image of one file of 1 GiB (zeros, which zstd holds in a few
// hundred KiB): every form of inspect keeps to a memory bound far below
// the file's size and writes nothing below TMPDIR, though the stream is
// decoded whole.
TEST_F(Inspector, AHugeDeclaredFileIsInspectedInBoundedMemoryAndSpace) {
    const uint64_t size = uint64_t(1) << 30;
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // A streaming compressor does not know the total in advance. Pledging it puts 1 GiB into the
    // frame header, from which inspect can compare the table with the stream without decoding.
    ZSTD_CCtx_setPledgedSrcSize(context, size);
    std::string zeros(1 << 20, '\0'), stream(1 << 20, '\0'), compressed;
    XXH3_state_t* digest = XXH3_createState();
    XXH3_64bits_reset(digest);
    // The same buffer of 1 MiB serves 1024 times for input and digest, so the test itself does not
    // hold the 1 GiB. The buffer's size must divide the total, or the condition for the last round
    // would not be met.
    for (uint64_t done = 0; done < size; done += zeros.size()) {
        ZSTD_inBuffer input{zeros.data(), zeros.size(), 0};
        XXH3_64bits_update(digest, zeros.data(), zeros.size());
        ZSTD_EndDirective end = done + zeros.size() == size ? ZSTD_e_end : ZSTD_e_continue;
        size_t left;
        // One call may not take all the input or write all the output. Before the last round the
        // loop goes on until the input is used up. In the last it goes on until zstd returns 0,
        // which means that the frame is finished and flushed. The output buffer is fresh for each
        // call, so what was written is appended each time.
        do {
            ZSTD_outBuffer output{stream.data(), stream.size(), 0};
            left = ZSTD_compressStream2(context, &output, &input, end);
            ASSERT_FALSE(ZSTD_isError(left));
            compressed.append(stream.data(), output.pos);
        } while (end == ZSTD_e_end ? left != 0 : input.pos < input.size);
    }
    ZSTD_freeCCtx(context);
    std::string blob = withDigests(blobOf(tableOf({{4, size, u"huge.bin"}}), compressed, compressed.size()),
                                   {XXH3_64bits_digest(digest)});
    XXH3_freeState(digest);
    std::string exe = link(blob, "huge");
    std::string tmp = root + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // 400 MiB of address space: the decoder's largest window (128 MiB) and
    // the program, not the file.
    const std::vector<std::string> forms[] = {{}, {"--files"}, {"--verify"}, {"--sbom"}, {"--json"}};
    for (const std::vector<std::string>& form : forms) {
        // prlimit sets the limit for the inspector alone: 400 * 1048576 = 419430400 bytes. The
        // program is called directly, not by runPacker, so that the limit can be put in front of
        // it.
        std::vector<std::string> command = {"prlimit", "--as=419430400", TARQEN_PACK, "inspect"};
        command.insert(command.end(), form.begin(), form.end());
        command.push_back(exe);
        // Index 4 is the form's option, or the executable's path for the short form, which has
        // none. The path must be added before this line, or that index would not exist.
        SCOPED_TRACE(command[4]);
        ProgramRun run = runProgram(command, ".", {"TMPDIR=" + tmp});
        EXPECT_EQ(run.exitCode, 0) << describeRun(run);
        // Each form must state the full size of 2^30 bytes, which shows that it handled the file
        // and did not merely end without an error.
        EXPECT_NE(run.out.find("1073741824"), std::string::npos) << run.out.substr(0, 2000);
        EXPECT_EQ(runProgram({"ls", "-A", tmp}).out, "") << "left below TMPDIR";
    }
    // The same stream under a table that declares one byte more than its
    // frame holds: refused by every form, decoding nothing.
    std::string beyond = link(blobOf(tableOf({{4, size + 1, u"huge.bin"}}), compressed, compressed.size()), "beyond");
    // The table asks for 2^30 + 1 bytes and the frame declares 2^30. The difference of a single
    // byte shows that the comparison is exact.
    for (const char* form : {"--files", "--verify", "--sbom"}) {
        ProgramRun run = runPacker({"inspect", form, beyond});
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err, "tarqen inspect: " + beyond + ": the table declares 1073741825 bytes of files, more than "
                           "the stream can hold (at most 1073741824)\n");
    }
}

// The short form of an image of 1,000 files: its settings and what the
// files add up to, never the table.
TEST_F(Inspector, TheShortFormOfAThousandFilesSaysWhatTheyAddUpTo) {
    // The names run from files\f0 to files\f999, each file with 100 bytes, which gives the total
    // of 100000. The local content hides the fixture's, which does not fit these sizes.
    std::vector<BlobEntry> entries;
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        std::u16string name = u"files\\f";
        for (char digit : std::to_string(i)) name += static_cast<char16_t>(digit);
        // The last entry alone gets the flag 4 that ends the table. Set earlier, it would leave
        // entries behind the end.
        entries.push_back({i == 999 ? 4u : 0u, 100, name});
        content += noise(100, i);
    }
    std::string stream = compress(content, true);
    std::string exe = link(blobOf(tableOf(entries), stream, stream.size()), "thousand");
    ProgramRun listed = runPacker({"inspect", exe});
    ASSERT_EQ(listed.exitCode, 0) << describeRun(listed);
    EXPECT_NE(listed.out.find("\nfiles            1000 files, 100000 bytes\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\nmade by          tarqen " TARQEN_VERSION ", its launcher decoding with zstd "), std::string::npos);
    EXPECT_EQ(listed.out.find("files\\f"), std::string::npos) << "the short form lists no file";
    // Sixteen lines of settings and sums, an empty line and the hint: the same 18 as for the image
    // of three files. A listing that grew with the number of files would fail here.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 18) << listed.out;
    ProgramRun files = runPacker({"inspect", "--files", exe});
    ASSERT_EQ(files.exitCode, 0) << describeRun(files);
    // The last file appears in the long form with its flag 4 and size 100, so the table is printed
    // to its end.
    EXPECT_NE(files.out.find("\n    4   100  files\\f999\n"), std::string::npos);
}
