/*
 * Reads a built executable into an InspectedExecutable and decodes its stream, refusing at the
 * first problem found. readInspectedExecutable finds the settings, which lead to the attached
 * data, then parses the table, the frame headers and the digests without decoding.
 * decodeInspectedStream works on that result: it picks one of two DecodedStream kinds, cuts the
 * decoded bytes into entries by the table's sizes and hands them to an optional EntryReceiver;
 * extraction is one such receiver. exe.attached and the frames point into exe.image.bytes, so
 * those bytes must stay in place and unchanged while exe is in use.
 */
#include "inspect_reader.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "app_folder.h"
#include "attached_data_format.h"
#include "file_io.h"
#include "file_system.h"
#include "image_settings_record.h"
#include "little_endian.h"
#include "pack_error.h"
#include "stream_frames.h"
#include "target_spec_grammar.h"
#include "text_encoding.h"

namespace {

// A plain text search, not an XML parser: it takes the first element name followed by a space, and
// only a double-quoted attribute. The space before the attribute keeps a short name from matching
// the end of a longer one. For the attribute level, the pattern is 5 + 3 characters long, so the
// value starts 8 behind the match. Whatever is not found gives an empty string.
std::string attributeOf(const std::string& xml, const std::string& element, const std::string& attribute) {
    size_t at = xml.find(element + " ");
    if (at == std::string::npos) return "";
    size_t end = xml.find('>', at);
    std::string tag = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t value = tag.find(" " + attribute + "=\"");
    if (value == std::string::npos) return "";
    value += attribute.size() + 3;
    return tag.substr(value, tag.find('"', value) - value);
}

// The executable's bytes; what is no file, or cannot be read, is refused.
std::string readExecutableBytes(const std::string& path) {
    // The kind is checked before the read, so that a directory gets its own message. A path whose
    // kind cannot be read is reported like a missing one.
    PathKind kind = pathInfo(path).kind;
    if (kind == PathKind::missing || kind == PathKind::unreadable) refuse(path + ": no such file");
    if (kind != PathKind::regularFile) refuse(path + ": is not a regular file");
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) refuse(path + ": cannot be read");
    // Moved out of the optional, since returning *bytes would copy the whole executable.
    return std::move(*bytes);
}

// The problem of a damaged executable, after its path.
[[noreturn]] void refuseDamaged(const InspectedExecutable& exe, const std::string& problem) {
    refuse(exe.path + ": " + problem);
}

// What the shared parser found at the entry-th entry (1-based), in words.
std::string entryProblem(PayloadFault fault, size_t entry, uint32_t flags) {
    std::string which = "entry " + std::to_string(entry);
    switch (fault) {
    case payloadFaultShortEntry:
        return "the table ends without a last entry (" + which + " would begin with fewer than 12 bytes left)";
    case payloadFaultFlags: return which + ": flags " + std::to_string(flags) + " (only 0 to 7 are valid)";
    case payloadFaultStringPastEnd: return which + ": a name runs past the end of the table";
    case payloadFaultStringTooLong: return which + ": a name is longer than 4095 units";
    case payloadFaultEmptyName: return which + ": the name is empty";
    case payloadFaultEmptySecondString: return which + ": the second string is empty";
    default: return which + ": damaged";
    }
}

// The header and the table under the launcher's rules, entry by entry.
void readTable(InspectedExecutable& exe) {
    PayloadHeader header;
    switch (parsePayloadHeader(exe.attached, exe.attachedLength, header)) {
    case payloadFaultNone: break;
    case payloadFaultShortHeader:
        refuseDamaged(exe, "the attached data is " + std::to_string(exe.attachedLength) +
                               " bytes long, shorter than its header");
    case payloadFaultTableSize:
        refuseDamaged(exe, "the table size " + std::to_string(header.tableSize) + " exceeds the attached data");
    default:
        refuseDamaged(exe, "the stream size " + std::to_string(header.streamSize) + " exceeds the attached data");
    }
    exe.tableSize = header.tableSize;
    exe.streamSize = header.streamSize;
    const unsigned char* cursor = exe.attached + payloadHeaderBytes;
    const unsigned char* end = cursor + exe.tableSize;
    // An empty table is valid and means no files. Any other table must reach an entry with the
    // last-entry flag: the loop has no other way out than that flag or a fault.
    if (exe.tableSize == 0) return;
    for (;;) {
        PayloadEntry entry;
        PayloadFault fault = parsePayloadEntry(cursor, end, entry);
        // entries holds only what was accepted so far, so size() + 1 is the 1-based number of the
        // faulty entry.
        if (fault != payloadFaultNone) refuseDamaged(exe, entryProblem(fault, exe.entries.size() + 1, entry.flags));
        std::u16string name;
        for (size_t i = 0; i < entry.nameUnits; ++i) name += entryUnit(entry.name, i);
        exe.entries.push_back(InspectedEntry{entry.flags, entry.size, name, utf16ToUtf8(name)});
        // Compared by subtraction because the sum itself could wrap: with totalSize at 2^64 - 10,
        // an entry of 20 bytes would bring it to 10, and the later comparisons with the stream
        // would work on that small total.
        if (entry.size > UINT64_MAX - exe.totalSize) refuseDamaged(exe, "the sizes of the files add up beyond 2^64 bytes");
        exe.totalSize += entry.size;
        if (entry.flags & entryFlagLastEntry) break;
    }
    if (checkPayloadTableEnd(cursor, end) != payloadFaultNone) {
        refuseDamaged(exe, std::to_string(end - cursor) + " bytes follow the last entry in the table");
    }
}

// The digest record behind the stream, when there is one: whole, and one
// digest for every entry.
void readDigests(InspectedExecutable& exe) {
    // The record is looked for behind the stream, so the parser needs both sizes again. readTable
    // must have run before: it supplies them, and the number of entries that the count is checked
    // against.
    PayloadHeader header{exe.tableSize, exe.streamSize};
    if (parseDigestRecord(exe.attached, exe.attachedLength, header, exe.digests) != payloadFaultNone) {
        refuseDamaged(exe, "the digest record behind the stream is damaged (one of its marks is missing, or its "
                           "length holds no whole number of digests)");
    }
    if (checkPayloadDigestCount(exe.digests, exe.entries.size()) != payloadFaultNone) {
        refuseDamaged(exe, "the digest record holds " + std::to_string(exe.digests.entryCount) + " digests for " +
                               std::to_string(exe.entries.size()) + " files");
    }
    if (!exe.digests.present) return;
    // Digests belong to entries by position alone: digest i is for the table's entry i.
    for (size_t i = 0; i < exe.entries.size(); ++i) exe.entries[i].digest = recordedEntryDigest(exe.digests, i);
}

// Walks the frame headers of the stream, decoding nothing, and refuses a
// table that declares more bytes than the stream can hold: zstd bounds what
// each frame decodes to by its content size, or by its blocks where it
// declares none. No start could extract such a table, and no inspection
// decodes towards it.
void readFrames(InspectedExecutable& exe) {
    const unsigned char* stream = exe.attached + payloadHeaderBytes + exe.tableSize;
    uint64_t left = exe.streamSize;
    while (left > 0) {
        StreamFrame frame;
        if (readStreamFrame(stream, left, frame) != frameFaultNone) {
            // Asked only for the wording: zstd may name what is wrong with the frame. Where it can
            // measure the frame after all, the fault lies in what readStreamFrame wanted from the
            // header.
            size_t size = ZSTD_findFrameCompressedSize(stream, left);
            refuseDamaged(exe, "frame " + std::to_string(exe.frames + 1) + " of the stream is damaged: " +
                                   (ZSTD_isError(size) ? ZSTD_getErrorName(size) : "its header cannot be read"));
        }
        ++exe.frames;
        // A frame without bytes is counted and stepped over, but kept out of the list that decides
        // on and feeds the parallel way. FrameByFrameStream's frame numbers follow that list, so
        // they can be lower than the ones counted here.
        if (frame.holdsBytes) exe.framesHoldingBytes.push_back(frame);
        stream += frame.inputSize;
        left -= frame.inputSize;
    }
    // The bound is an upper limit, so this catches only tables that claim too much: 10000 bytes of
    // files against a bound of 4096 is refused here, while 3000 bytes passes and is settled by the
    // decoding.
    unsigned long long bound = ZSTD_decompressBound(exe.attached + payloadHeaderBytes + exe.tableSize, exe.streamSize);
    if (bound != ZSTD_CONTENTSIZE_ERROR && exe.totalSize > bound) {
        refuseDamaged(exe, "the table declares " + std::to_string(exe.totalSize) +
                               " bytes of files, more than the stream can hold (at most " + std::to_string(bound) +
                               ")");
    }
}

// The packer's stamp behind the settings record, where there is one.
void readPackerStamp(const PeSection& section, InspectedExecutable& exe) {
    // An image without a stamp is no error: each early return leaves both versions as they were,
    // and billOfMaterials writes "unknown" for an empty one. The section's size is checked first,
    // then the file's, with the offset in 64 bits so that adding to a large rawOffset cannot wrap.
    if (section.rawSize < packerStampOffset + packerStampBytes) return;
    uint64_t at = uint64_t(section.rawOffset) + packerStampOffset;
    if (at + packerStampBytes > exe.image.bytes.size()) return;
    const char* stamp = exe.image.bytes.data() + at;
    if (memcmp(stamp, packerStampSignature, sizeof packerStampSignature) != 0) return;
    // strnlen stops at the field's capacity, so a version that fills its field without a
    // terminating zero does not run on into the bytes behind it.
    exe.tarqenVersion.assign(stamp + packerStampTarqenVersionOffset,
                             strnlen(stamp + packerStampTarqenVersionOffset, packerStampVersionCapacity));
    exe.zstdVersion.assign(stamp + packerStampZstdVersionOffset,
                           strnlen(stamp + packerStampZstdVersionOffset, packerStampVersionCapacity));
}

// The optional header's subsystem: tarqen links GUI (2) or console (3) images.
std::string subsystemName(uint16_t subsystem) {
    if (subsystem == 2) return "gui";
    if (subsystem == 3) return "console";
    return "other (" + std::to_string(subsystem) + ")";
}

uint32_t directoryField(const unsigned char* directory, size_t offset) {
    return static_cast<uint32_t>(readLittleEndian(directory + offset, imageDirectoryFieldBytes));
}

// The launcher's rules for a table name: every level a name Windows stores
// unchanged, the folder walk's own rules.
void requireLaunchableName(const InspectedEntry& entry, size_t index) {
    // These messages begin with the entry and lack the executable's path; decodeInspectedStream
    // catches them and puts the path in front.
    std::string which = "entry " + std::to_string(index + 1) + " (" + entry.utf8Name + ")";
    if (hasUnpairedSurrogate(entry.name)) refuse(which + ": the name holds an unpaired surrogate");
    if (entry.flags & entryFlagHasSecondString) refuse(which + ": has a second string, which the launcher refuses");
    size_t start = 0;
    const std::string& name = entry.utf8Name;
    // Both separators end a level, but only the backslash is accepted: "data\a.txt" passes as
    // "data" and "a.txt", while "data/a.txt" is refused after "data". A doubled, leading or
    // trailing backslash leaves an empty level. Searching the UTF-8 text by bytes works because
    // neither separator's byte occurs inside a multi-byte character.
    for (;;) {
        size_t end = name.find_first_of("\\/", start);
        std::string level = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty()) refuse(which + ": the name has an empty level");
        if (end != std::string::npos && name[end] == '/') refuse(which + ": the name holds a slash");
        checkWindowsName(level, which);
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

// A file being written below the extraction root; closed on every path.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens root/<name>, making its directories; the name has passed
    // requireLaunchableName.
    void create(const std::string& root, const std::string& name) {
        path_ = root;
        size_t start = 0;
        // Splits at backslashes only, which is enough because requireLaunchableName refuses
        // slashes. For "data\a.txt" it makes root/data and then creates root/data/a.txt.
        for (size_t sep = name.find('\\'); sep != std::string::npos; sep = name.find('\\', start)) {
            path_ += "/" + name.substr(start, sep - start);
            // Entries share folders, so a directory that an earlier entry made is expected here.
            // EEXIST does not tell whether a directory or a file has the name; where it is a file,
            // creating the entry below it fails instead.
            if (!makeDirectory(path_, false) && errno != EEXIST) {
                failInternally(path_ + ": cannot be made: " + strerror(errno));
            }
            start = sep + 1;
        }
        path_ += "/" + name.substr(start);
        file_ = createFile(path_, 0644, true);
        if (!file_) {
            // The root is a new directory, so a file that is already there came from an earlier
            // entry of the same table. That is the table's fault and a refusal, while the other
            // errors are failures of this machine.
            if (errno == EEXIST) refuse(path_ + ": two entries have this name");
            failInternally(path_ + ": cannot be written: " + strerror(errno));
        }
    }

    bool isOpen() const { return file_ != nullptr; }

    void write(const char* data, size_t size) {
        if (fwrite(data, 1, size, file_.get()) != size) failInternally(path_ + ": cannot be written: " + strerror(errno));
    }

    void close() {
        // Written bytes may still sit in the stream's buffer, so a full disk can show up only
        // here. An entry counts as written once this has returned.
        if (!finishWriting(file_)) failInternally(path_ + ": cannot be written: " + strerror(errno));
    }

  private:
    OwnedFile file_;
    std::string path_;
};

// The settings of an image linked before the packer wrote images itself:
// the .tarqen section holds the addresses of the attached data, its length
// and the settings, which lie in .rdata.
void readLinkedSettings(const unsigned char* fields, InspectedExecutable& exe) {
    const std::string& path = exe.path;
    // The fields hold addresses relative to the loaded image, not file offsets, and each is looked
    // up through bytesAt or wideStringAt, where an address outside the image comes back empty. The
    // length has to be read first, because the lookup of the attached data checks the whole range
    // of that length.
    uint32_t dataRva = directoryField(fields, imageDirectoryAttachedDataOffset);
    uint32_t lengthRva = directoryField(fields, imageDirectoryLengthOffset);
    const unsigned char* length = bytesAt(exe.image, lengthRva, attachedLengthBytes);
    if (!length) refuse(path + ": damaged: the attached data's length lies outside the image");
    exe.attachedLength = readLittleEndian(length, attachedLengthBytes);
    exe.attached = bytesAt(exe.image, dataRva, exe.attachedLength);
    if (!exe.attached) refuse(path + ": damaged: the attached data lies outside the image (is it cut short?)");
    std::optional<std::u16string> spec = wideStringAt(exe.image, directoryField(fields, imageDirectoryTargetSpecOffset));
    std::optional<std::u16string> product = wideStringAt(exe.image, directoryField(fields, imageDirectoryProductOffset));
    std::optional<std::u16string> version = wideStringAt(exe.image, directoryField(fields, imageDirectoryVersionOffset));
    const unsigned char* entryIsExecutable = bytesAt(exe.image, directoryField(fields, imageDirectoryEntryKindOffset), 1);
    if (!spec || !product || !version || !entryIsExecutable) {
        refuse(path + ": damaged: a build-time setting lies outside the image");
    }
    exe.mode = *entryIsExecutable ? "exe" : "dll";
    exe.targetSpec = utf16ToUtf8(*spec);
    exe.product = utf16ToUtf8(*product);
    exe.version = utf16ToUtf8(*version);
    // Those images keep their extraction exactly when the target spec
    // names the content id.
    exe.keepsCache = namesContentId(exe.targetSpec.data(), exe.targetSpec.size());
}

std::string recordString(const SettingsUnit* units) {
    // Stops only at a zero unit, so it may run only on a record that checkSettingsRecord has
    // accepted: that check reports a string without an end.
    std::u16string text;
    for (; *units; ++units) text += *units;
    return utf16ToUtf8(text);
}

// What checkSettingsRecord found wrong, for the inspector's message.
std::string settingsFaultText(SettingsFault fault, const ImageSettingsRecord& record) {
    switch (fault) {
    case settingsFaultSignature: return "its signature is not tarqen.2";
    case settingsFaultSize:
        return "it says it is " + std::to_string(record.recordSize) + " bytes, not " +
               std::to_string(settingsRecordBytes);
    case settingsFaultFlags: {
        char text[48];
        snprintf(text, sizeof text, "it has unknown flags 0x%x", static_cast<unsigned>(record.flags));
        return text;
    }
    case settingsFaultWorkers:
        return "it names " + std::to_string(record.parallelExtractionWorkers) + " parallel workers";
    case settingsFaultString: return "one of its strings has no end";
    case settingsFaultAttachedData: return "the attached data it names lies outside the image";
    case settingsFaultNone: break;
    }
    return "";
}

// The settings record of an image the packer wrote, checked as a start
// checks it (checkSettingsRecord), then the attached data in the file.
void readSettingsRecord(const unsigned char* bytes, InspectedExecutable& exe) {
    ImageSettingsRecord record;
    // Copied into a record of its own, since a position in the file's bytes need not have the
    // alignment that the struct's fields require. The caller has made sure that
    // settingsRecordBytes bytes are there.
    memcpy(&record, bytes, sizeof record);
    // The condition relies on settingsFaultNone being zero. This check measures the attached data
    // against the size of the loaded image, which a file that was cut short can still pass; the
    // bytesAt lookup below then finds the bytes missing.
    if (SettingsFault fault = checkSettingsRecord(record, exe.image.sizeOfImage)) {
        refuse(exe.path + ": damaged: the settings record is unsound: " + settingsFaultText(fault, record));
    }
    exe.attachedLength = record.attachedDataLength;
    exe.attached = bytesAt(exe.image, record.attachedDataRva, exe.attachedLength);
    if (!exe.attached) refuse(exe.path + ": damaged: the attached data lies outside the image (is it cut short?)");
    exe.targetSpec = recordString(record.targetSpec);
    exe.product = recordString(record.productName);
    exe.version = recordString(record.versionText);
    exe.mode = record.flags & settingsFlagEntryIsExecutable ? "exe" : "dll";
    exe.keepsCache = record.flags & settingsFlagKeepsCache;
    exe.extractionWorkers = record.parallelExtractionWorkers;
}

// The decoded bytes of the stream in order, a piece at a time, as a start
// of the image decodes them.
class DecodedStream {
  public:
    // decodeInspectedStream owns either kind through a pointer to this base, so the destructor
    // must be virtual for the decoder and its buffer to be freed.
    virtual ~DecodedStream() = default;
    // Points piece at the next at most want decoded bytes and returns their
    // count, 0 once the stream holds no more. Refuses a damaged stream,
    // naming which entry it was decoding.
    virtual size_t take(uint64_t want, const char*& piece, const std::string& which) = 0;
    // After the last entry: what the stream holds behind it.
    virtual void checkEnd() = 0;
};

using Decoder = std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)>;

Decoder newDecoder() {
    Decoder decoder(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!decoder) failInternally("zstd: out of memory");
    return decoder;
}

// The sequential way: one decoder over the whole stream with zstd's default
// window limit, through the launcher's window.
class SequentialStream : public DecodedStream {
  public:
    explicit SequentialStream(const InspectedExecutable& exe)
        : exe_(exe), decoder_(newDecoder()),
          input_{exe.attached + payloadHeaderBytes + exe.tableSize, static_cast<size_t>(exe.streamSize), 0},
          window_(sequentialDecodeWindowBytes) {}

    size_t take(uint64_t want, const char*& piece, const std::string& which) override {
        // A loop, because a successful refill may yield no bytes, for instance when it has only
        // read a frame's header. The piece handed out points into the window and is overwritten by
        // a later refill, so the caller must be done with it before the next call.
        while (windowPos_ == windowUsed_) {
            // A last result of 0 means that zstd has completed a frame and flushed it. With the
            // input used up as well, nothing can follow; an empty stream ends here too, since
            // lastResult_ starts at 0.
            if (input_.pos == input_.size && lastResult_ == 0) return 0;
            if (!refill()) refuseDamaged(exe_, which + ": the stream is damaged: " + zstdProblem_);
            // The input is used up inside an unfinished frame and the decoder has nothing left to
            // flush. Without this return the loop would go on forever.
            if (windowUsed_ == 0 && input_.pos == input_.size) return 0;
        }
        size_t size = static_cast<size_t>(std::min<uint64_t>(want, windowUsed_ - windowPos_));
        piece = window_.data() + windowPos_;
        windowPos_ += size;
        return size;
    }

    // The packer's stream ends exactly with the last file, its last frame
    // complete. Decoding stops at the first window with bytes behind it: a
    // stream that holds far more than its table is refused at once.
    void checkEnd() override {
        // Bytes already decoded but not taken count first: with 100 bytes in the window and 60
        // taken, 40 lie behind the last file and nothing more is decoded. The message says "at
        // least" while input or an unfinished frame remains, because the full number is then
        // unknown.
        uint64_t behind = windowUsed_ - windowPos_;
        auto decodingLeft = [&] { return input_.pos < input_.size || lastResult_ != 0; };
        while (behind == 0 && decodingLeft()) {
            if (!refill()) refuseDamaged(exe_, "behind the last file, the stream is damaged: " + zstdProblem_);
            behind += windowUsed_;
            if (windowUsed_ == 0 && input_.pos == input_.size) break;
        }
        if (behind) {
            refuseDamaged(exe_, "the stream holds " + std::string(decodingLeft() ? "at least " : "") +
                                    std::to_string(behind) + " bytes behind the last file");
        }
        if (lastResult_ != 0) refuseDamaged(exe_, "the last frame of the stream is cut short");
    }

  private:
    // False for a damaged stream, whose problem is then in zstdProblem_.
    bool refill() {
        ZSTD_outBuffer output{window_.data(), window_.size(), 0};
        // input_ keeps its position between calls, so each call continues where the last one
        // stopped, also across the border between two frames.
        lastResult_ = ZSTD_decompressStream(decoder_.get(), &output, &input_);
        if (ZSTD_isError(lastResult_)) {
            zstdProblem_ = std::string("zstd: ") + ZSTD_getErrorName(lastResult_);
            return false;
        }
        // May be 0 on success, so callers test windowUsed_ and must not take true to mean that
        // bytes arrived.
        windowUsed_ = output.pos;
        windowPos_ = 0;
        return true;
    }

    const InspectedExecutable& exe_;
    Decoder decoder_;
    ZSTD_inBuffer input_;
    std::vector<char> window_;
    size_t windowUsed_ = 0, windowPos_ = 0, lastResult_ = 0;
    std::string zstdProblem_;
};

// The parallel way, one frame after the other: the frames that hold bytes,
// each checked against the rules before anything is decoded and mapped to
// the files by their content sizes, each decoded to its end in the
// parallel way's pieces by a decoder held to the frames' window limit.
class FrameByFrameStream : public DecodedStream {
  public:
    explicit FrameByFrameStream(const InspectedExecutable& exe)
        : exe_(exe), decoder_(newDecoder()), piece_(parallelDecodePieceBytes) {
        const std::vector<StreamFrame>& frames = exe.framesHoldingBytes;
        unsigned count = static_cast<unsigned>(frames.size());
        uint32_t workers = static_cast<uint32_t>(exe.extractionWorkers);
        // The limit depends on the workers and the number of frames, because decoders that run at
        // once share the largest window. A limit of 23 would allow windows of up to 2^23 = 8388608
        // bytes.
        int windowLogLimit = parallelWindowLogLimit(workers, count);
        uint64_t mapped = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            std::string which = "frame " + std::to_string(i + 1) + " of " + std::to_string(count);
            switch (checkParallelFrame(frames[i], windowLogLimit)) {
            case frameFaultNone: break;
            case frameFaultNoContentSize:
                refuseDamaged(exe, which + " declares no content size, by which a start that decodes the frames in "
                                           "parallel places their bytes");
            case frameFaultBlockBeyondWindow:
                refuseDamaged(exe, which + " holds a block larger than its window of " +
                                       std::to_string(frames[i].windowSize) + " bytes allows");
            default:
                refuseDamaged(exe, which + " declares a window of " + std::to_string(frames[i].windowSize) +
                                       " bytes, beyond its share of the largest window with " +
                                       std::to_string(parallelDecoderCount(workers, count)) +
                                       " frames decoded at once (" +
                                       std::to_string(uint64_t(1) << windowLogLimit) + " bytes)");
            }
            // The sum stays at the maximum once it would overflow. If it wrapped, frames with huge
            // declared sizes could add up to exactly the files' total and pass the comparison
            // below.
            mapped = frames[i].contentSize > UINT64_MAX - mapped ? UINT64_MAX : mapped + frames[i].contentSize;
        }
        if (mapped != exe.totalSize) {
            refuseDamaged(exe, "the frames declare " + std::to_string(mapped) + " bytes, but the files hold " +
                                   std::to_string(exe.totalSize));
        }
        // Without this the decoder would apply zstd's own default window limit instead of the one
        // the frames were just checked against.
        if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax, windowLogLimit))) {
            failInternally("zstd: the window limit cannot be set");
        }
    }

    size_t take(uint64_t want, const char*& piece, const std::string& which) override {
        // Runs until a step yields bytes or the frames are used up. finished_ starts as true, so
        // the first call opens the first frame, and a new frame is opened only when the one before
        // is finished and its last piece has been taken.
        while (piecePos_ == pieceUsed_) {
            if (finished_) {
                if (next_ == exe_.framesHoldingBytes.size()) return 0;
                frame_ = exe_.framesHoldingBytes[next_++];
                // Resets the session only: the decoder forgets the previous frame but keeps the
                // window limit that the constructor set.
                ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only);
                input_ = {frame_.input, frame_.inputSize, 0};
                produced_ = 0;
                finished_ = false;
            }
            ZSTD_outBuffer output{piece_.data(), piece_.size(), 0};
            if (decodeFrameStep(decoder_.get(), input_, output, frame_, produced_, finished_) != frameFaultNone) {
                // next_ was advanced when the frame was opened, so it already is the frame's
                // 1-based number.
                refuseDamaged(exe_, which + ": frame " + std::to_string(next_) + " of the stream is damaged, or "
                                            "yields other than its declared " + std::to_string(frame_.contentSize) +
                                            " bytes");
            }
            pieceUsed_ = output.pos;
            piecePos_ = 0;
        }
        size_t size = static_cast<size_t>(std::min<uint64_t>(want, pieceUsed_ - piecePos_));
        piece = piece_.data() + piecePos_;
        piecePos_ += size;
        return size;
    }

    // The frames were mapped to the files exactly, and each yields exactly
    // its content size: nothing can lie behind the last file.
    void checkEnd() override {}

  private:
    const InspectedExecutable& exe_;
    Decoder decoder_;
    std::vector<char> piece_;
    size_t pieceUsed_ = 0, piecePos_ = 0, next_ = 0;
    StreamFrame frame_{};
    ZSTD_inBuffer input_{};
    uint64_t produced_ = 0;
    bool finished_ = true;
};

}  // namespace

// Expects a freshly made exe, because entries, sizes and frame counts are added to what it holds.
// The order matters: the settings give the attached data, readTable takes the sizes from its
// header, readFrames needs those sizes and the files' total, and readDigests needs the number of
// entries.
void readInspectedExecutable(const std::string& path, InspectedExecutable& exe) {
    exe.path = path;
    exe.image = readPeImage(readExecutableBytes(path), path + ": ");
    const char* foreign = ": is a PE image, but not one of tarqen's executables";
    if (exe.image.machine != 0x8664 || (exe.image.characteristics & 0x2000)) refuse(path + foreign);
    const PeSection* section = findSection(exe.image, ".tarqen");
    // Both layouts begin at the start of the same section and are told apart by their first bytes.
    // A section too short for one of them gives a null pointer, which rules that layout out.
    const unsigned char* record = section ? bytesAt(exe.image, section->virtualAddress, settingsRecordBytes) : nullptr;
    const unsigned char* directory = section ? bytesAt(exe.image, section->virtualAddress, imageDirectoryBytes) : nullptr;
    bool isWrittenImage = record && memcmp(record, settingsRecordSignature, sizeof settingsRecordSignature) == 0;
    if (isWrittenImage) {
        readSettingsRecord(record, exe);
        readPackerStamp(*section, exe);
    } else if (directory && memcmp(directory, imageDirectoryMagic, imageDirectoryMagicBytes) == 0) {
        readLinkedSettings(directory, exe);
    } else {
        refuse(path + foreign + " (it has no .tarqen section)");
    }
    exe.subsystem = subsystemName(exe.image.subsystem);
    if (std::optional<std::string> manifest = findResource(exe.image, 24, 1)) {
        exe.executionLevel = attributeOf(*manifest, "requestedExecutionLevel", "level");
        exe.manifestName = attributeOf(*manifest, "assemblyIdentity", "name");
    }
    // The manifest and the version block are optional: an image without them is accepted, and the
    // fields they would fill stay as they were.
    std::optional<std::string> versionResource = findResource(exe.image, 16, 1);
    if (std::optional<VersionBlock> block = versionResource ? readVersionBlock(*versionResource) : std::nullopt) {
        exe.fileVersion = block->fileVersion;
        for (const auto& [key, value] : block->strings) exe.versionStrings.emplace_back(utf16ToUtf8(key), utf16ToUtf8(value));
    }
    readTable(exe);
    readFrames(exe);
    // A linked image was built for as many workers as its stream has frames.
    if (!isWrittenImage && exe.frames > 1) exe.extractionWorkers = exe.frames;
    readDigests(exe);
}

void decodeInspectedStream(const InspectedExecutable& exe, EntryReceiver* receiver) {
    // All names are checked before anything is decoded, so a bad name in the last entry is refused
    // before the receiver has seen the first one. Extraction depends on this, since it makes paths
    // from these names.
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        try {
            requireLaunchableName(exe.entries[i], i);
        } catch (const PackError& error) {
            refuseDamaged(exe, error.message);
        }
    }
    std::unique_ptr<DecodedStream> stream;
    // The number of frames is capped before it is narrowed to 32 bits; 2^32 + 1 frames would
    // otherwise turn into 1 and could choose the other way.
    if (decodesInParallel(static_cast<uint32_t>(exe.extractionWorkers),
                          static_cast<unsigned>(std::min<size_t>(exe.framesHoldingBytes.size(), UINT32_MAX)))) {
        stream = std::make_unique<FrameByFrameStream>(exe);
    } else {
        stream = std::make_unique<SequentialStream>(exe);
    }
    auto digest = std::make_unique<ContentDigest>();
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        const InspectedEntry& entry = exe.entries[i];
        std::string which = "entry " + std::to_string(i + 1) + " (" + entry.utf8Name + ")";
        if (receiver) receiver->beginEntry(i);
        beginContentDigest(*digest);
        // An entry of size 0 takes nothing from the stream, yet the receiver still gets its begin
        // and end, and its digest is that of no bytes. No piece is larger than what is left of the
        // entry, so none reaches into the next file.
        for (uint64_t left = entry.size; left > 0;) {
            const char* piece = nullptr;
            size_t size = stream->take(left, piece, which);
            if (size == 0) {
                refuseDamaged(exe, which + ": the stream ends " + std::to_string(left) +
                                       " bytes before the end of this file");
            }
            if (receiver) receiver->addToEntry(piece, size);
            addToContentDigest(*digest, piece, size);
            left -= size;
        }
        if (receiver) receiver->endEntry(i);
        // Compared after endEntry, so a receiver has already finished an entry whose digest turns
        // out wrong. What it collected may be relied on only once the whole function has returned.
        if (exe.digests.present && contentDigestValue(*digest) != entry.digest) {
            refuseDamaged(exe, which + ": its content differs from its recorded digest");
        }
    }
    // Comes last because only now is every file's share taken: whatever the stream still yields
    // belongs to no entry.
    stream->checkEnd();
    if (checkDataDigest(exe.attached, exe.digests) != payloadFaultNone) {
        refuseDamaged(exe, "the attached data differs from its recorded digest (its header, table or stream is damaged)");
    }
}

namespace {

// Writes each entry as a new file below the root.
class ExtractingReceiver : public EntryReceiver {
  public:
    ExtractingReceiver(const InspectedExecutable& exe, const std::string& root) : exe_(exe), root_(root) {}
    // One OutputFile serves all entries in turn, which works because each entry ends before the
    // next one begins. An empty entry still becomes an empty file.
    void beginEntry(size_t index) override { out_.create(root_, exe_.entries[index].utf8Name); }
    void addToEntry(const char* bytes, size_t size) override { out_.write(bytes, size); }
    void endEntry(size_t) override { out_.close(); }

  private:
    const InspectedExecutable& exe_;
    std::string root_;
    OutputFile out_;
};

}  // namespace

// Writes while it decodes, so a refusal midway leaves the files written so far below the root;
// nothing here removes them.
void extractInspectedStream(const InspectedExecutable& exe, const std::string& root) {
    ExtractingReceiver receiver(exe, root);
    decodeInspectedStream(exe, &receiver);
}

void checkImageChecksum(const InspectedExecutable& exe) {
    uint32_t computed = computeImageChecksum(exe.image);
    // A stored checksum of 0 gets no exception: it is refused like any other value that differs
    // from the computed one.
    if (computed == exe.image.checksum) return;
    char problem[96];
    snprintf(problem, sizeof problem, "the image checksum is 0x%08x, but the file's bytes give 0x%08x",
             exe.image.checksum, computed);
    refuseDamaged(exe, std::string("damaged: ") + problem);
}
