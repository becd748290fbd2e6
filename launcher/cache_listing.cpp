#include "cache_listing.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "attached_data_format.h"
#include "directories.h"
#include "environment.h"
#include "extraction.h"
#include "image_settings.h"
#include "cache_marks.h"
#include "run_state.h"
#include "wide_path.h"

// The most table entries a record covers; a larger image proves its
// contents at every start, as without a record.
const size_t recordedEntryCapacity = 16384;
// The table's names by the digest of their path below the cache: open
// addressing, at most half full.
const size_t nameSlotCapacity = 2 * recordedEntryCapacity;
// Folder levels below the cache that the walk descends; a deeper cache is
// one that the record cannot cover (the contents are proven instead).
const size_t listingDepthCapacity = 32;

// What the listing shows of one file: the record holds one per table entry,
// in table order.
struct ListedFile {
    uint64_t size;
    uint64_t lastWriteTime;
    uint64_t changeTime;
    int64_t fileId;
};

// The record file: the mark of the product's caches (cache_marks.h, by which
// old versions are removed), the image's data digest, the entry count, one
// ListedFile per entry, then the digest of every byte in front of it.
struct RecordHeader {
    DirectoryMark mark;
    uint64_t dataDigest;
    uint64_t entryCount;
};
const size_t recordCapacityBytes = sizeof(RecordHeader) + recordedEntryCapacity * sizeof(ListedFile) + 8;

// All of it main flow only.
static unsigned char recordBytes[recordCapacityBytes];
static size_t recordedEntries;
static uint64_t nameSlotDigest[nameSlotCapacity];
// The entry's index plus one; 0 for an empty slot.
static uint32_t nameSlotEntry[nameSlotCapacity];
static ListedFile listedFiles[recordedEntryCapacity];
static bool entryListed[recordedEntryCapacity];
static WidePath recordPath;
static WidePath walkPath;
static size_t cacheLength;
static ListingBatch levelBatches[listingDepthCapacity];
static ListedEntry walkEntry;

static uint64_t pathDigest(const wchar_t* relative) {
    return digestOfBytes(relative, wcslen(relative) * sizeof(wchar_t));
}

// The table's names into the slots; false when the table is larger than a
// record covers or two names share a digest.
static bool indexTableNames() {
    size_t entries = static_cast<size_t>(payloadReader.digests.entryCount);
    if (entries == 0 || entries > recordedEntryCapacity) return false;
    memset(nameSlotEntry, 0, sizeof nameSlotEntry);
    size_t prefix = wcslen(targetDirectory) + 1;
    payloadReader.tableCursor = payloadReader.tableStart;
    bool distinct = true;
    for (size_t index = 0; index < entries && distinct; ++index) {
        PayloadEntry entry = readNextEntry();
        composeEntryPath(entry);
        uint64_t digest = pathDigest(currentEntryPath + prefix);
        size_t slot = static_cast<size_t>(digest) & (nameSlotCapacity - 1);
        while (nameSlotEntry[slot] != 0 && nameSlotDigest[slot] != digest) slot = (slot + 1) & (nameSlotCapacity - 1);
        if (nameSlotEntry[slot] != 0) distinct = false;
        nameSlotDigest[slot] = digest;
        nameSlotEntry[slot] = static_cast<uint32_t>(index + 1);
    }
    payloadReader.tableCursor = payloadReader.tableStart;
    recordedEntries = entries;
    return distinct;
}

// The table entry whose path below the cache is relative; -1 for none.
static long entryNamed(const wchar_t* relative) {
    uint64_t digest = pathDigest(relative);
    size_t slot = static_cast<size_t>(digest) & (nameSlotCapacity - 1);
    while (nameSlotEntry[slot] != 0) {
        if (nameSlotDigest[slot] == digest) return static_cast<long>(nameSlotEntry[slot]) - 1;
        slot = (slot + 1) & (nameSlotCapacity - 1);
    }
    return -1;
}

// Lists walkPath (its first length units) at depth and below it: every file
// must be a table entry not seen before (its listing goes to listedFiles),
// every folder must hold something, nothing is a reparse point. Adds the
// files to count.
static bool listFolder(size_t length, size_t depth, size_t& count) {
    if (depth == listingDepthCapacity) return false;
    HANDLE folder = openDirectoryForListing(walkPath);
    if (folder == nullptr) return false;
    ListingBatch& batch = levelBatches[depth];
    startListingBatch(batch);
    bool matches = true;
    bool empty = true;
    ListingStep step = listingFailed;
    while (matches && (step = nextBatchedEntry(folder, nullptr, batch, walkEntry)) == listedEntry) {
        empty = false;
        size_t nameLength = wcslen(walkEntry.name);
        if ((walkEntry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || length + 1 + nameLength + 1 > widePathCapacity) {
            matches = false;
            break;
        }
        walkPath[length] = L'\\';
        wcscpy(walkPath + length + 1, walkEntry.name);
        if (walkEntry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            matches = listFolder(length + 1 + nameLength, depth + 1, count);
        } else {
            long index = entryNamed(walkPath + cacheLength + 1);
            matches = index >= 0 && !entryListed[index];
            if (matches) {
                entryListed[index] = true;
                listedFiles[index] = {walkEntry.size, walkEntry.lastWriteTime, walkEntry.changeTime, walkEntry.fileId};
                ++count;
            }
        }
        walkPath[length] = L'\0';
    }
    CloseHandle(folder);
    return matches && step == listingEnded && !empty;
}

// The whole cache listed into listedFiles; true when it holds exactly the
// table's files (by name) and nothing else.
static bool listCache() {
    DWORD attributes = GetFileAttributesW(targetDirectory);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    memset(entryListed, 0, recordedEntries * sizeof entryListed[0]);
    copyWideBounded(walkPath, targetDirectory, widePathCapacity);
    cacheLength = wcslen(walkPath);
    size_t count = 0;
    return listFolder(cacheLength, 0, count) && count == recordedEntries;
}

static size_t recordBytesFor(size_t entries) {
    return sizeof(RecordHeader) + entries * sizeof(ListedFile) + 8;
}

bool loadCacheRecord() {
    if (!composeCacheRecordPath(recordPath, targetDirectory) || !indexTableNames()) return false;
    HANDLE file = CreateFileW(recordPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    size_t expected = recordBytesFor(recordedEntries);
    DWORD read = 0;
    bool whole = ReadFile(file, recordBytes, static_cast<DWORD>(expected), &read, nullptr) && read == expected;
    // One byte more than expected is a record of another table.
    unsigned char beyond;
    DWORD extra = 0;
    if (whole && ReadFile(file, &beyond, 1, &extra, nullptr) && extra != 0) whole = false;
    CloseHandle(file);
    if (!whole) return false;
    RecordHeader header;
    memcpy(&header, recordBytes, sizeof header);
    uint64_t digest;
    memcpy(&digest, recordBytes + expected - 8, 8);
    // Another product's record is no mark of this product's cache.
    header.mark.product[settingsProductNameCapacity - 1] = L'\0';
    return memcmp(header.mark.magic, cacheMarkMagic, sizeof cacheMarkMagic) == 0 &&
           wcscmp(header.mark.product, imageProductName()) == 0 &&
           header.dataDigest == payloadReader.digests.dataDigest && header.entryCount == recordedEntries &&
           digest == digestOfBytes(recordBytes, expected - 8);
}

bool cacheMatchesRecord() {
    if (!listCache()) return false;
    return memcmp(recordBytes + sizeof(RecordHeader), listedFiles, recordedEntries * sizeof(ListedFile)) == 0;
}

// Set by listCacheForRecord when listedFiles holds the whole cache.
static bool listedForRecord;

void listCacheForRecord() {
    listedForRecord = composeCacheRecordPath(recordPath, targetDirectory) && indexTableNames() && listCache();
}

void writeCacheRecord() {
    if (!listedForRecord) return;
    listedForRecord = false;
    RecordHeader header = {};
    composeDirectoryMark(header.mark, cacheMarkMagic, 0, 0);
    header.dataDigest = payloadReader.digests.dataDigest;
    header.entryCount = recordedEntries;
    memcpy(recordBytes, &header, sizeof header);
    memcpy(recordBytes + sizeof header, listedFiles, recordedEntries * sizeof(ListedFile));
    size_t total = recordBytesFor(recordedEntries);
    uint64_t digest = digestOfBytes(recordBytes, total - 8);
    memcpy(recordBytes + total - 8, &digest, 8);
    // Written under a name of this start's own, then renamed over the old
    // record: a reader never sees half a record.
    static WidePath writing;
    if (wcslen(recordPath) + 12 >= widePathCapacity) return;
    _snwprintf(writing, widePathCapacity, L"%ls-%lu", recordPath, GetCurrentProcessId());
    HANDLE file = CreateFileW(writing, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    bool whole = WriteFile(file, recordBytes, static_cast<DWORD>(total), &written, nullptr) && written == total;
    CloseHandle(file);
    if (!whole || !MoveFileExW(writing, recordPath, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(writing);
}

void removeCacheRecord(const wchar_t* cache) {
    if (composeCacheRecordPath(recordPath, cache)) DeleteFileW(recordPath);
}

bool summarizeCacheRecord(const wchar_t* path, CacheRecordSummary& summary) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    bool readWell = ReadFile(file, recordBytes, static_cast<DWORD>(recordCapacityBytes), &read, nullptr) != 0;
    CloseHandle(file);
    RecordHeader header;
    if (!readWell || read < sizeof header) return false;
    memcpy(&header, recordBytes, sizeof header);
    if (memcmp(header.mark.magic, cacheMarkMagic, sizeof cacheMarkMagic) != 0 ||
        header.entryCount > recordedEntryCapacity || read != recordBytesFor(static_cast<size_t>(header.entryCount))) {
        return false;
    }
    uint64_t digest;
    memcpy(&digest, recordBytes + read - 8, 8);
    if (digest != digestOfBytes(recordBytes, read - 8)) return false;
    summary.mark = header.mark;
    summary.mark.product[settingsProductNameCapacity - 1] = L'\0';
    summary.files = header.entryCount;
    summary.bytes = 0;
    for (size_t i = 0; i < header.entryCount; ++i) {
        ListedFile listed;
        memcpy(&listed, recordBytes + sizeof header + i * sizeof listed, sizeof listed);
        summary.bytes += listed.size;
    }
    return true;
}
