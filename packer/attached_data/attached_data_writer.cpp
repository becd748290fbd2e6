#include "attached_data_writer.h"

#include <errno.h>
#include <string.h>

#include <memory>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameProgression
#include <zstd.h>

#include "attached_data_format.h"
#include "digest_record.h"
#include "file_io.h"
#include "pack_error.h"
#include "zstd_compressor.h"

namespace {

// Large reads keep the compressor's workers fed with whole jobs.
const size_t readChunk = 4u << 20;

void appendLittleEndian(std::string& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

class Output {
  public:
    explicit Output(const std::string& path) : path_(path), file_(createFile(path)) {
        if (!file_) failInternally(path + ": cannot be written: " + strerror(errno));
    }
    void write(const void* data, size_t size) {
        if (size && fwrite(data, 1, size, file_.get()) != size) failInternally(path_ + ": write failed: " + strerror(errno));
    }
    void rewriteStart(const std::string& bytes) {
        if (fseek(file_.get(), 0, SEEK_SET) != 0) failInternally(path_ + ": seek failed");
        write(bytes.data(), bytes.size());
    }
    void close() {
        if (!finishWriting(file_)) failInternally(path_ + ": write failed: " + strerror(errno));
    }

  private:
    std::string path_;
    OwnedFile file_;
};

// The settings of zstd's own command at "-<level> --long=<windowLog>": long
// distance matching over the whole window. The known total size lets zstd
// shrink the window to a small folder (so the launcher's decoder allocates
// little), while the frame itself leaves the size out.
Compressor makeCompressor(const CompressionSettings& settings, uint64_t total) {
    Compressor context = createCompressor();
    setParameter(context.get(), ZSTD_c_compressionLevel, settings.level);
    setParameter(context.get(), ZSTD_c_windowLog, settings.windowLog);
    setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
    // The launcher checks the content checksum at the end of the frame, so
    // that a damaged stream is never run.
    setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    setParameter(context.get(), ZSTD_c_dictIDFlag, 0);
    setParameter(context.get(), ZSTD_c_nbWorkers, settings.threads);
    pledgeContentSize(context.get(), total);
    return context;
}

// Feeds input to the compressor and writes whatever it gives back; with
// ZSTD_e_end, until the frame is complete. Returns the bytes written.
// Progress is what the workers have compressed, not what they were handed:
// the multithreaded compressor takes input far ahead of its work.
uint64_t compressChunk(ZSTD_CCtx* context, ZSTD_inBuffer input, ZSTD_EndDirective mode, Output& output,
                       std::vector<char>& outputBuffer, const CompressionProgress& progress) {
    uint64_t written = 0;
    for (;;) {
        ZSTD_outBuffer out = {outputBuffer.data(), outputBuffer.size(), 0};
        size_t left = ZSTD_compressStream2(context, &out, &input, mode);
        if (ZSTD_isError(left)) failInternally(std::string("zstd: ") + ZSTD_getErrorName(left));
        output.write(outputBuffer.data(), out.pos);
        written += out.pos;
        progress(ZSTD_getFrameProgression(context).consumed);
        bool done = mode == ZSTD_e_end ? left == 0 : input.pos == input.size;
        if (done) return written;
    }
}

// The table must be one that the launcher reads back entry for entry: a
// name that the folder walk let through but the format cannot carry is an
// internal failure, not an executable that every start refuses.
void requireReadableTable(const std::string& table, size_t entries) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(table.data());
    const unsigned char* end = cursor + table.size();
    for (size_t i = 0; i < entries; ++i) {
        PayloadEntry entry;
        if (parsePayloadEntry(cursor, end, entry) != payloadFaultNone) {
            failInternally("the file table written for entry " + std::to_string(i + 1) + " cannot be read back");
        }
    }
    if (checkPayloadTableEnd(cursor, end) != payloadFaultNone) failInternally("the file table cannot be read back");
}

}  // namespace

std::string attachedDataHead(const std::vector<PackedFile>& files, uint64_t streamSize) {
    std::string table;
    for (size_t i = 0; i < files.size(); ++i) {
        appendLittleEndian(table, i + 1 == files.size() ? entryFlagLastEntry : 0, entryFlagsBytes);
        appendLittleEndian(table, files[i].size, entrySizeBytes);
        for (char16_t unit : files[i].name) appendLittleEndian(table, unit, entryUnitBytes);
        appendLittleEndian(table, 0, entryUnitBytes);
    }
    requireReadableTable(table, files.size());
    std::string head;
    appendLittleEndian(head, table.size(), headerFieldBytes);
    appendLittleEndian(head, streamSize, headerFieldBytes);
    return head + table;
}

uint64_t writeAttachedData(const std::vector<PackedFile>& files, const CompressionSettings& settings,
                           const std::string& outputPath, const CompressionProgress& progress) {
    uint64_t total = 0;
    for (const PackedFile& file : files) total += file.size;
    Output output(outputPath);
    // streamSize is known only at the end; the header is written again then.
    std::string head = attachedDataHead(files, 0);
    output.write(head.data(), head.size());

    auto context = makeCompressor(settings, total);
    std::vector<char> inputBuffer(readChunk);
    std::vector<char> outputBuffer(ZSTD_CStreamOutSize());
    uint64_t streamSize = 0;
    // Each file's digest is taken from the very bytes that are compressed.
    std::vector<uint64_t> digests;
    auto digest = std::make_unique<ContentDigest>();
    for (const PackedFile& file : files) {
        OwnedFile source = openForReading(file.path);
        if (!source) refuse(file.path + ": cannot be read: " + strerror(errno));
        adviseSequentialReading(source.get());
        beginContentDigest(*digest);
        uint64_t left = file.size;
        for (;;) {
            size_t got = fread(inputBuffer.data(), 1, inputBuffer.size(), source.get());
            if (ferror(source.get())) refuse(file.path + ": cannot be read: " + strerror(errno));
            if (got > left || (got == 0 && left > 0)) refuse(file.path + ": changed its size while it was packed");
            if (got == 0) break;
            left -= got;
            addToContentDigest(*digest, inputBuffer.data(), got);
            ZSTD_inBuffer input = {inputBuffer.data(), got, 0};
            streamSize += compressChunk(context.get(), input, ZSTD_e_continue, output, outputBuffer, progress);
        }
        digests.push_back(contentDigestValue(*digest));
    }
    streamSize +=
        compressChunk(context.get(), ZSTD_inBuffer{nullptr, 0, 0}, ZSTD_e_end, output, outputBuffer, progress);
    output.rewriteStart(attachedDataHead(files, streamSize).substr(0, payloadHeaderBytes));
    output.close();
    return head.size() + streamSize + appendDigestRecord(outputPath, digests);
}
