// Writes attached data for the Windows tests through the packer's own
// writers and digest record, and, when asked, damages it:
//
//   tarqen-test-attached-data APPDIR ENTRY FRAMES OUTPUT [DAMAGE]
//   tarqen-test-attached-data surplus APPDIR ENTRY BYTES OUTPUT
//   tarqen-test-attached-data unsound-record IMAGE OUTPUT
//
// The first form writes the folder in FRAMES frames. DAMAGE:
// content-size-plus-one (the first frame declares one byte more than it
// holds), without-last-frame (the last frame cut off, the header's stream
// size shortened to match), first-frame-checksum (one bit of the first
// frame's content checksum flipped), frame-block:K (a byte halfway through
// the K-th frame, from 1, changed), rename:OLD:NEW (the table name OLD
// becomes NEW, of the same length; '/' stands for the backslash) or
// window-log:N (every frame declares a window of 2^N bytes, whatever its
// blocks refer to: frames that the packer never writes). Damaged data gets
// its digest record again, the files' digests with a data digest of the
// damaged bytes: what the launcher's later checks must find, the data
// digest lets through. surplus writes a table of ENTRY alone, over one
// frame (as the one-frame writer makes it) of ENTRY's bytes and BYTES zero
// bytes more, with its digest record. Fast level 3, for the test build.
// unsound-record copies a packed IMAGE with a flag unknown to the launcher
// set in its settings record: a start of it ends at its very first step,
// with the header message.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// ZSTD_frameHeaderSize: where a frame's blocks begin.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "app_folder.h"
#include "attached_data_writer.h"
#include "digest_record.h"
#include "file_io.h"
#include "framed_attached_data_writer.h"
#include "image_settings_record.h"
#include "pack_error.h"
#include "pe_image.h"
#include "zstd_compressor.h"

namespace {

uint64_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void storeLittleEndian(std::string& bytes, size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The frame content size field of the frame at start: its offset and width.
void contentSizeField(const std::string& bytes, size_t start, size_t& at, int& width) {
    unsigned char descriptor = bytes[start + 4];
    int flag = descriptor >> 6, singleSegment = (descriptor >> 5) & 1, dictionary = descriptor & 3;
    const int dictionaryWidths[] = {0, 1, 2, 4};
    const int contentWidths[] = {singleSegment ? 1 : 0, 2, 4, 8};
    at = start + 5 + (singleSegment ? 0 : 1) + dictionaryWidths[dictionary];
    width = contentWidths[flag];
}

// The frame at start with its header written anew: the same content size
// and checksum flag, no dictionary, not a single segment, and a window of
// 2^windowLog bytes. The blocks and the checksum stay as they are: they do
// not depend on the header, so the frame decodes to the same bytes.
std::string withDeclaredWindow(const std::string& bytes, size_t start, size_t size, int windowLog) {
    size_t headerSize = ZSTD_frameHeaderSize(bytes.data() + start, size);
    unsigned long long content = ZSTD_getFrameContentSize(bytes.data() + start, size);
    if (ZSTD_isError(headerSize) || content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) {
        fprintf(stderr, "window-log: a frame without a content size\n");
        exit(1);
    }
    unsigned char checksumFlag = static_cast<unsigned char>(bytes[start + 4]) & 0x04;
    std::string header = bytes.substr(start, 4);
    // The descriptor (an 8-byte content size, the checksum flag as it was),
    // the window descriptor (the window's exponent over 2^10, no mantissa),
    // the content size.
    header += static_cast<char>(0xC0 | checksumFlag);
    header += static_cast<char>((windowLog - 10) << 3);
    std::string size8(8, '\0');
    storeLittleEndian(size8, 0, content, 8);
    return header + size8 + bytes.substr(start + headerSize, size - headerSize);
}

void damage(std::string& data, const std::string& how) {
    uint64_t tableSize = littleEndian(data, 0, 8), streamSize = littleEndian(data, 8, 8);
    size_t stream = 16 + tableSize;
    if (how == "content-size-plus-one") {
        size_t at;
        int width;
        contentSizeField(data, stream, at, width);
        // A 2-byte field holds the size less 256.
        storeLittleEndian(data, at, littleEndian(data, at, width) + 1, width);
        return;
    }
    if (how == "first-frame-checksum") {
        // The checksum is the frame's last four bytes.
        size_t size = ZSTD_findFrameCompressedSize(data.data() + stream, streamSize);
        data[stream + size - 1] ^= 0x01;
        return;
    }
    if (how.rfind("frame-block:", 0) == 0) {
        // The byte halfway through the K-th frame (from 1), among its blocks.
        size_t at = stream, end = stream + streamSize;
        for (int k = atoi(how.c_str() + 12); k > 1 && at < end; --k) {
            at += ZSTD_findFrameCompressedSize(data.data() + at, end - at);
        }
        if (at >= end) {
            fprintf(stderr, "frame-block: the stream has fewer frames\n");
            exit(1);
        }
        data[at + ZSTD_findFrameCompressedSize(data.data() + at, end - at) / 2] ^= 0x5a;
        return;
    }
    if (how.rfind("rename:", 0) == 0) {
        size_t colon = how.find(':', 7);
        std::string from = how.substr(7, colon - 7), to = how.substr(colon + 1);
        if (from.size() != to.size()) {
            fprintf(stderr, "rename: the names differ in length\n");
            exit(1);
        }
        // The names are UTF-16LE, each ended by a zero unit; ASCII is enough here.
        auto stored = [](const std::string& name) {
            std::string units;
            for (char c : name) units += std::string{c == '/' ? '\\' : c, '\0'};
            return std::string(1, '\0') + std::string(1, '\0') + units + std::string(2, '\0');
        };
        size_t at = data.find(stored(from), 16);
        if (at == std::string::npos || at >= stream) {
            fprintf(stderr, "rename: %s is not in the table\n", from.c_str());
            exit(1);
        }
        data.replace(at, stored(to).size(), stored(to));
        return;
    }
    if (how.rfind("window-log:", 0) == 0) {
        int windowLog = atoi(how.c_str() + 11);
        std::string frames;
        for (size_t at = stream, end = stream + streamSize; at < end;) {
            size_t size = ZSTD_findFrameCompressedSize(data.data() + at, end - at);
            frames += withDeclaredWindow(data, at, size, windowLog);
            at += size;
        }
        storeLittleEndian(data, 8, frames.size(), 8);
        data.replace(stream, streamSize, frames);
        return;
    }
    if (how == "without-last-frame") {
        size_t last = stream, end = stream + streamSize;
        for (size_t at = stream; at < end;) {
            last = at;
            at += ZSTD_findFrameCompressedSize(data.data() + at, end - at);
        }
        storeLittleEndian(data, 8, last - stream, 8);
        data.resize(last);
        return;
    }
    fprintf(stderr, "unknown damage %s\n", how.c_str());
    exit(1);
}

// The data with a digest record of the given entry digests and of its own
// bytes, whatever record it had before.
std::string sealed(std::string data, const std::vector<uint64_t>& entryDigests) {
    uint64_t tableSize = littleEndian(data, 0, 8), streamSize = littleEndian(data, 8, 8);
    data.resize(16 + tableSize + streamSize);
    auto digest = std::make_unique<ContentDigest>();
    beginContentDigest(*digest);
    addToContentDigest(*digest, data.data(), data.size());
    return data + finishDigestRecord(*digest, entryDigests);
}

std::string readBytes(const std::string& path) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) failInternally(path + ": cannot be read");
    return *bytes;
}

// One frame as the one-frame writer makes it (a checksum, no content size)
// over the entry's bytes and extra zero bytes behind them.
std::string surplusStream(const PackedFile& entry, uint64_t extra) {
    Compressor context = createCompressor();
    setParameter(context.get(), ZSTD_c_compressionLevel, 3);
    setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
    setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    std::string stream;
    std::vector<char> output(ZSTD_CStreamOutSize());
    auto feed = [&](const std::string& bytes, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input = {bytes.data(), bytes.size(), 0};
        for (;;) {
            ZSTD_outBuffer out = {output.data(), output.size(), 0};
            size_t left = ZSTD_compressStream2(context.get(), &out, &input, mode);
            if (ZSTD_isError(left)) failInternally(ZSTD_getErrorName(left));
            stream.append(output.data(), out.pos);
            if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return;
        }
    };
    feed(readBytes(entry.path), ZSTD_e_continue);
    std::string zeros(1 << 20, '\0');
    for (uint64_t left = extra; left > 0;) {
        size_t piece = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
        feed(zeros.substr(0, piece), ZSTD_e_continue);
        left -= piece;
    }
    feed("", ZSTD_e_end);
    return stream;
}

int framed(int argc, char** argv) {
    std::vector<PackedFile> files = scanAppFolder(argv[1], argv[2]);
    std::string output = argv[4];
    writeFramedAttachedData(files, {3, 27, 4}, atoi(argv[3]), output, [](uint64_t) {});
    if (argc == 6) {
        std::string data = readBytes(output);
        uint64_t tableSize = littleEndian(data, 0, 8), streamSize = littleEndian(data, 8, 8);
        data.resize(16 + tableSize + streamSize);
        damage(data, argv[5]);
        writeWholeFile(output, sealed(data, contentDigestsOf(files)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "surplus" && argc == 6) {
            std::vector<PackedFile> files = scanAppFolder(argv[2], argv[3]);
            std::vector<PackedFile> entryOnly = {files.front()};
            std::string stream = surplusStream(files.front(), strtoull(argv[4], nullptr, 10));
            writeWholeFile(argv[5], sealed(attachedDataHead(entryOnly, stream.size()) + stream,
                                           contentDigestsOf(entryOnly)));
            return 0;
        }
        if (command == "unsound-record" && argc == 4) {
            PeImage image = readPeImage(readBytes(argv[2]), std::string(argv[2]) + ": ");
            const PeSection* record = findSection(image, ".tarqen");
            if (!record) refuse(std::string(argv[2]) + ": has no settings record");
            image.bytes[record->rawOffset + settingsFlagsOffset + 3] |= static_cast<char>(0x80);
            writeWholeFile(argv[3], image.bytes);
            return 0;
        }
        if (argc == 5 || argc == 6) return framed(argc, argv);
    } catch (const PackError& error) {
        fprintf(stderr, "%s\n", error.message.c_str());
        return error.exitCode;
    }
    fprintf(stderr, "usage: %s APPDIR ENTRY FRAMES OUTPUT [DAMAGE] | "
                    "surplus APPDIR ENTRY BYTES OUTPUT | unsound-record IMAGE OUTPUT\n", argv[0]);
    return 1;
}
