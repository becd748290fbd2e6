// The platform-free contracts, compiled natively: the attached data's
// parser, the settings record's check, the entry name rules and the UTF
// conversions. The launcher and the packer compile the same files; the
// Windows tests drive them through whole starts, these hold each rule to
// its finding on fixtures of a few dozen bytes.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attached_data_builder.h"
#include "attached_data_format.h"
#include "entry_name_rules.h"
#include "image_settings_record.h"
#include "unicode_text.h"

namespace {

// What a walk over the attached data found: the first fault, in the order
// a launcher run checks (header, digest record, data digest, the entries to
// the last one, the table's end, the digest count), and the entries read.
struct Walk {
    PayloadFault fault;
    uint64_t entries;
    std::vector<std::u16string> names;
};

Walk walk(const std::string& blob) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(blob.data());
    Walk result{payloadFaultNone, 0, {}};
    PayloadHeader header;
    DigestRecord record;
    if ((result.fault = parsePayloadHeader(data, blob.size(), header)) != payloadFaultNone) return result;
    if ((result.fault = parseDigestRecord(data, blob.size(), header, record)) != payloadFaultNone) return result;
    if ((result.fault = checkDataDigest(data, record)) != payloadFaultNone) return result;
    const unsigned char* cursor = data + payloadHeaderBytes;
    const unsigned char* tableEnd = cursor + header.tableSize;
    if (header.tableSize != 0) {
        for (;;) {
            PayloadEntry entry;
            if ((result.fault = parsePayloadEntry(cursor, tableEnd, entry)) != payloadFaultNone) return result;
            ++result.entries;
            std::u16string name;
            for (size_t i = 0; i < entry.nameUnits; ++i) name += entryUnit(entry.name, i);
            result.names.push_back(name);
            if (entry.flags & entryFlagLastEntry) break;
        }
        if ((result.fault = checkPayloadTableEnd(cursor, tableEnd)) != payloadFaultNone) return result;
    }
    result.fault = checkPayloadDigestCount(record, result.entries);
    return result;
}

std::string twoFiles() {
    return tableEntry(0, 3, L"app.dll") + tableEntry(entryFlagLastEntry, 2, L"data\\a.txt");
}

struct FormatCase {
    const char* description;
    std::string blob;
    PayloadFault fault;
    uint64_t entries;
};

TEST(AttachedDataFormat, EachRuleHasItsFinding) {
    const std::string table = twoFiles();
    const std::string sealed = withDigestRecord(attachedDataOf(table, "zstd"), {11, 22});
    std::string flippedDigest = sealed;
    flippedDigest[16 + table.size() + 4 + digestRecordMagicBytes + 1] ^= 1;
    std::string flippedStartMark = sealed;
    flippedStartMark[16 + table.size() + 4 + 1] ^= 1;
    std::string flippedEndMark = sealed;
    flippedEndMark[sealed.size() - 1] ^= 1;
    std::string tableTooLarge = attachedDataOf(table);
    tableTooLarge.replace(0, 8, littleEndian(tableSizeLimit + 1, 8));
    std::string tableBeyondData = attachedDataOf(table);
    tableBeyondData.replace(0, 8, littleEndian(table.size() + 1, 8));
    std::string streamBeyondData = attachedDataOf(table, "zstd");
    streamBeyondData.replace(8, 8, littleEndian(5, 8));
    std::string unterminated = tableEntry(entryFlagLastEntry, 1, L"a.dll");
    unterminated.resize(unterminated.size() - 2);
    const std::wstring second = L"second";
    const std::wstring empty;

    const FormatCase cases[] = {
        {"two files, no digests", attachedDataOf(table, "zstd"), payloadFaultNone, 2},
        {"two files with their digest record", sealed, payloadFaultNone, 2},
        {"an empty table", attachedDataOf(""), payloadFaultNone, 0},
        {"bytes behind the stream without marks are never read", attachedDataOf(table, "zstd", "trailing"),
         payloadFaultNone, 2},
        {"a name of 4095 units", attachedDataOf(tableEntry(entryFlagLastEntry, 0, std::wstring(4095, L'n'))),
         payloadFaultNone, 1},
        {"bit 1 means nothing", attachedDataOf(tableEntry(1 | entryFlagLastEntry, 0, L"a")), payloadFaultNone, 1},
        {"a second string is read and skipped",
         attachedDataOf(tableEntry(entryFlagHasSecondString, 0, L"a", &second) + tableEntry(entryFlagLastEntry, 0, L"b")),
         payloadFaultNone, 2},
        {"15 bytes", std::string(15, '\0'), payloadFaultShortHeader, 0},
        {"a table beyond the data", tableBeyondData, payloadFaultTableSize, 0},
        {"a table beyond its limit", tableTooLarge, payloadFaultTableSize, 0},
        {"a stream beyond the data", streamBeyondData, payloadFaultStreamSize, 0},
        {"11 bytes where an entry begins", attachedDataOf(tableEntry(0, 1, L"a.dll") + std::string(11, '\0')),
         payloadFaultShortEntry, 1},
        {"flags 8", attachedDataOf(tableEntry(8 | entryFlagLastEntry, 0, L"a")), payloadFaultFlags, 0},
        {"a name without its NUL", attachedDataOf(unterminated), payloadFaultStringPastEnd, 0},
        {"a name of 4096 units", attachedDataOf(tableEntry(entryFlagLastEntry, 0, std::wstring(4096, L'n'))),
         payloadFaultStringTooLong, 0},
        {"an empty name", attachedDataOf(tableEntry(entryFlagLastEntry, 0, L"")), payloadFaultEmptyName, 0},
        {"an empty second string",
         attachedDataOf(tableEntry(entryFlagHasSecondString | entryFlagLastEntry, 0, L"a", &empty)),
         payloadFaultEmptySecondString, 0},
        {"a table that ends without a last entry", attachedDataOf(tableEntry(0, 1, L"a.dll")),
         payloadFaultShortEntry, 1},
        {"bytes behind the last entry", attachedDataOf(table + "xx"), payloadFaultBytesBehindTable, 2},
        {"a changed entry digest", flippedDigest, payloadFaultDataDigest, 0},
        {"a damaged start mark", flippedStartMark, payloadFaultDigestRecord, 0},
        {"a damaged end mark", flippedEndMark, payloadFaultDigestRecord, 0},
        {"a record cut inside an entry digest", sealed.substr(0, 16 + table.size() + 4 + 8 + 3) +
                                                     std::string(digestRecordEndMagic, digestRecordMagicBytes),
         payloadFaultDigestRecord, 0},
        {"one digest for two files", withDigestRecord(attachedDataOf(table, "zstd"), {11}), payloadFaultDigestCount, 2},
        {"three digests for two files", withDigestRecord(attachedDataOf(table, "zstd"), {11, 22, 33}),
         payloadFaultDigestCount, 2},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.description);
        Walk found = walk(c.blob);
        EXPECT_EQ(found.fault, c.fault);
        EXPECT_EQ(found.entries, c.entries);
    }
    Walk names = walk(sealed);
    EXPECT_EQ(names.names, (std::vector<std::u16string>{u"app.dll", u"data\\a.txt"}));
}

// The record's digests as stored: each entry's in table order, then the
// data digest over every byte in front of it.
TEST(AttachedDataFormat, TheDigestRecordIsFoundWhereItLies) {
    const std::string table = twoFiles();
    const std::string blob = withDigestRecord(attachedDataOf(table, "zstd"), {0x1122334455667788u, 42});
    const unsigned char* data = reinterpret_cast<const unsigned char*>(blob.data());
    PayloadHeader header;
    ASSERT_EQ(parsePayloadHeader(data, blob.size(), header), payloadFaultNone);
    EXPECT_EQ(header.tableSize, table.size());
    EXPECT_EQ(header.streamSize, 4u);
    DigestRecord record;
    ASSERT_EQ(parseDigestRecord(data, blob.size(), header, record), payloadFaultNone);
    ASSERT_TRUE(record.present);
    EXPECT_EQ(record.entryCount, 2u);
    EXPECT_EQ(recordedEntryDigest(record, 0), 0x1122334455667788u);
    EXPECT_EQ(recordedEntryDigest(record, 1), 42u);
    EXPECT_EQ(record.coveredBytes, blob.size() - digestBytes - digestRecordMagicBytes);
    EXPECT_EQ(record.dataDigest, digestOfBytes(blob.data(), record.coveredBytes));
    EXPECT_EQ(blob.size(), payloadHeaderBytes + table.size() + 4 + digestRecordFixedBytes + 2 * digestBytes);

    // The digest of pieces is the digest of the whole.
    ContentDigest pieces;
    beginContentDigest(pieces);
    addToContentDigest(pieces, blob.data(), 5);
    addToContentDigest(pieces, blob.data() + 5, blob.size() - 5);
    EXPECT_EQ(contentDigestValue(pieces), digestOfBytes(blob.data(), blob.size()));
}

TEST(AttachedDataFormat, FramesAreCutByDecodedSizeAlone) {
    const struct {
        uint64_t total, frames, budget;
    } cuts[] = {
        {100, 1, 100}, {100, 0, 100}, {100, 4, 25}, {101, 4, 26}, {3, 8, 1}, {0, 4, 0}, {1ull << 40, 3, 366503875926},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::to_string(cut.total) + " in " + std::to_string(cut.frames));
        EXPECT_EQ(framedStreamBudget(cut.total, cut.frames), cut.budget);
    }
}

ImageSettingsRecord soundRecord() {
    ImageSettingsRecord record;
    memset(&record, 0, sizeof record);
    memcpy(record.signature, settingsRecordSignature, sizeof record.signature);
    record.recordSize = sizeof record;
    record.attachedDataRva = 0x3000;
    record.attachedDataLength = 0x1000;
    record.targetSpec[0] = 'C';
    record.productName[0] = 'P';
    record.versionText[0] = '1';
    return record;
}

TEST(ImageSettingsRecordCheck, EachFieldIsCheckedBeforeUse) {
    const uint64_t imageSize = 0x5000;
    struct RecordCase {
        const char* description;
        void (*damage)(ImageSettingsRecord&);
        SettingsFault fault;
    };
    const RecordCase cases[] = {
        {"sound", [](ImageSettingsRecord&) {}, settingsFaultNone},
        {"both flags", [](ImageSettingsRecord& r) { r.flags = settingsKnownFlags; }, settingsFaultNone},
        {"64 workers", [](ImageSettingsRecord& r) { r.parallelExtractionWorkers = 64; }, settingsFaultNone},
        {"data that ends with the image", [](ImageSettingsRecord& r) { r.attachedDataLength = 0x2000; },
         settingsFaultNone},
        {"the linked signature", [](ImageSettingsRecord& r) { r.signature[7] = '1'; }, settingsFaultSignature},
        {"another size", [](ImageSettingsRecord& r) { r.recordSize -= 2; }, settingsFaultSize},
        {"an unknown flag", [](ImageSettingsRecord& r) { r.flags = 4; }, settingsFaultFlags},
        {"one worker", [](ImageSettingsRecord& r) { r.parallelExtractionWorkers = 1; }, settingsFaultWorkers},
        {"65 workers", [](ImageSettingsRecord& r) { r.parallelExtractionWorkers = 65; }, settingsFaultWorkers},
        {"a target spec without its NUL",
         [](ImageSettingsRecord& r) {
             for (SettingsUnit& unit : r.targetSpec) unit = 'x';
         },
         settingsFaultString},
        {"a version without its NUL",
         [](ImageSettingsRecord& r) {
             for (SettingsUnit& unit : r.versionText) unit = '1';
         },
         settingsFaultString},
        {"data beyond the image", [](ImageSettingsRecord& r) { r.attachedDataLength = 0x2001; },
         settingsFaultAttachedData},
        {"data whose end wraps around",
         [](ImageSettingsRecord& r) { r.attachedDataLength = ~uint64_t(0) - 0x1000; }, settingsFaultAttachedData},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.description);
        ImageSettingsRecord record = soundRecord();
        c.damage(record);
        EXPECT_EQ(checkSettingsRecord(record, imageSize), c.fault);
    }
}

struct NameCase {
    const char16_t* name;
    NameFault fault;
    size_t unit;
    const char* device;
};

TEST(EntryNameRules, EachNameHasItsFinding) {
    const NameCase cases[] = {
        {u"app.dll", nameFaultNone, 0, nullptr},
        {u"data\\palettes\\warm.txt", nameFaultNone, 0, nullptr},
        {u"...dots", nameFaultNone, 0, nullptr},
        {u"caf\u00e9\\\u4e2d\u6587.txt", nameFaultNone, 0, nullptr},
        {u"CONSOLE.txt", nameFaultNone, 0, nullptr},
        {u"COM0", nameFaultNone, 0, nullptr},
        {u"", nameFaultEmptyComponent, 0, nullptr},
        {u"\\a", nameFaultEmptyComponent, 0, nullptr},
        {u"a\\", nameFaultEmptyComponent, 2, nullptr},
        {u"a\\\\b", nameFaultEmptyComponent, 2, nullptr},
        {u"..\\a", nameFaultDotComponent, 0, nullptr},
        {u"a\\.\\b", nameFaultDotComponent, 2, nullptr},
        {u"a/b", nameFaultReservedCharacter, 1, nullptr},
        {u"C:\\a", nameFaultReservedCharacter, 1, nullptr},
        {u"a\\b?c", nameFaultReservedCharacter, 3, nullptr},
        {u"a\x1f", nameFaultControlUnit, 1, nullptr},
        {u"a\\name.", nameFaultTrailingDot, 6, nullptr},
        {u"name ", nameFaultTrailingBlank, 4, nullptr},
        {u"nul", nameFaultDeviceName, 0, "NUL"},
        {u"a\\CON.txt", nameFaultDeviceName, 2, "CON"},
        {u"nul .txt", nameFaultDeviceName, 0, "NUL"},
        {u"com\u00b9", nameFaultDeviceName, 0, "COM\u00b9"},
        {u"Lpt9.log.txt", nameFaultDeviceName, 0, "LPT9"},
        {u"conout$", nameFaultDeviceName, 0, "CONOUT$"},
    };
    for (const NameCase& c : cases) {
        std::u16string name = c.name;
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        NameCheck check = checkEntryName(name.data(), name.size());
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.unit, c.unit);
        if (c.device) {
            ASSERT_NE(check.device, nullptr);
            EXPECT_STREQ(check.device, c.device);
        }
    }
    // One level holds no separator; a whole name is split at them.
    const char16_t level[] = u"a\\b";
    EXPECT_EQ(checkNameComponent(level, 3).fault, nameFaultBackslash);
    EXPECT_EQ(checkNameComponent(level, 3).unit, 1u);
}

struct Utf8Case {
    const char* description;
    std::string bytes;
    uint32_t codePoint;
    size_t units;
};

TEST(UnicodeText, Utf8IsReadOneCodePointAtATime) {
    const Utf8Case cases[] = {
        {"ASCII", "A!", 'A', 1},
        {"two bytes", "\xc3\xa9", 0xE9, 2},
        {"three bytes", "\xe4\xb8\xad", 0x4E2D, 3},
        {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
        {"the last code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"a surrogate on its own, for a message to name", "\xed\xa0\x80", 0xD800, 3},
        {"nothing", "", 0, 0},
        {"a continuation byte first", "\x80", 0, 0},
        {"an overlong two-byte form", "\xc0\xaf", 0, 0},
        {"an overlong three-byte form", "\xe0\x80\xaf", 0, 0},
        {"an overlong four-byte form", "\xf0\x80\x80\xaf", 0, 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
        {"a lead byte F5", "\xf5\x80\x80\x80", 0, 0},
        {"a missing continuation byte", "\xe4\xb8", 0, 0},
        {"a bad continuation byte", "\xe4\x41\xad", 0, 0},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.description);
        CodePointRead read = readUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(read.units, c.units);
        if (c.units) EXPECT_EQ(read.codePoint, c.codePoint);
    }
}

TEST(UnicodeText, Utf16PairsAreOneCodePointAndLoneSurrogatesThemselves) {
    const struct {
        const char* description;
        std::u16string units;
        uint32_t codePoint;
        size_t read;
    } cases[] = {
        {"a unit", u"\u00e9x", 0xE9, 1},
        {"a pair", u"\U0001F600", 0x1F600, 2},
        {"a high surrogate at the end", std::u16string(1, char16_t(0xD83D)), 0xD83D, 1},
        {"a high surrogate before a unit", std::u16string{char16_t(0xD83D), u'a'}, 0xD83D, 1},
        {"a low surrogate first", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, 0xDE00, 1},
        {"nothing", u"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CodePointRead read = readUtf16(c.units.data(), c.units.size());
        EXPECT_EQ(read.units, c.read);
        EXPECT_EQ(read.codePoint, c.codePoint);
    }
}

// Every code point but the surrogates goes to UTF-8 and UTF-16 and reads
// back as itself, in the length each encoding gives it.
TEST(UnicodeText, EveryCodePointRoundTripsThroughBothEncodings) {
    for (uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if (isSurrogate(codePoint)) continue;
        char bytes[4];
        size_t byteCount = writeUtf8(codePoint, bytes);
        size_t expectedBytes = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        CodePointRead fromUtf8 = readUtf8(reinterpret_cast<const unsigned char*>(bytes), byteCount);
        char16_t units[2];
        size_t unitCount = writeUtf16(codePoint, units);
        CodePointRead fromUtf16 = readUtf16(units, unitCount);
        if (byteCount != expectedBytes || fromUtf8.codePoint != codePoint || fromUtf8.units != byteCount ||
            unitCount != (codePoint < 0x10000 ? 1u : 2u) || fromUtf16.codePoint != codePoint ||
            fromUtf16.units != unitCount) {
            FAIL() << "U+" << std::hex << codePoint;
        }
    }
    EXPECT_TRUE(isSurrogate(0xD800));
    EXPECT_TRUE(isSurrogate(0xDFFF));
    EXPECT_FALSE(isSurrogate(0xE000));
}

}  // namespace
