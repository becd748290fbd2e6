#include "framed_attached_data_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <zstd.h>

#include "attached_data_format.h"
#include "open_file_bound.h"
#include "digest_record.h"
#include "file_io.h"
#include "pack_error.h"
#include "zstd_compressor.h"

namespace {

// Large reads, as in the one-frame writer.
const size_t readChunk = 4u << 20;
// The compressor's job within a frame: a quarter of the default frame of a
// payload of about 150 MB, so that every core has work at the default count.
const size_t frameJobBytes = 16u << 20;

// The one-frame writer's settings (level, long distance matching) for one
// frame of a context. zstd's own workers share the frame out in jobs of a
// fixed size, each of which sees the whole window before it: with at least
// one worker the bytes are the same for any number of them.
void startFrame(ZSTD_CCtx* context, const CompressionSettings& settings, int windowLog, uint64_t size,
                int workers) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    setParameter(context, ZSTD_c_compressionLevel, settings.level);
    setParameter(context, ZSTD_c_windowLog, windowLog);
    setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    setParameter(context, ZSTD_c_contentSizeFlag, 1);
    setParameter(context, ZSTD_c_checksumFlag, 1);
    setParameter(context, ZSTD_c_dictIDFlag, 0);
    setParameter(context, ZSTD_c_nbWorkers, workers);
    setParameter(context, ZSTD_c_jobSize, static_cast<int>(frameJobBytes));
    pledgeContentSize(context, size);
}

void compressInto(ZSTD_CCtx* context, ZSTD_inBuffer input, ZSTD_EndDirective mode, std::string& frame,
                  std::vector<char>& outputBuffer) {
    for (;;) {
        ZSTD_outBuffer out = {outputBuffer.data(), outputBuffer.size(), 0};
        size_t left = ZSTD_compressStream2(context, &out, &input, mode);
        if (ZSTD_isError(left)) failInternally(std::string("zstd: ") + ZSTD_getErrorName(left));
        frame.append(outputBuffer.data(), out.pos);
        if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return;
    }
}

// Reads count bytes of file at offset; a file shorter than the table says,
// or longer when the piece ends at its end, has changed while it was packed.
void readPiece(const PackedFile& file, FILE* source, uint64_t offset, char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        size_t got = 0;
        if (!readAt(source, offset + done, buffer + done, count - done, got)) {
            refuse(file.path + ": cannot be read: " + strerror(errno));
        }
        if (got == 0) refuse(file.path + ": changed its size while it was packed");
        done += got;
    }
}

void checkEndOfFile(const PackedFile& file, FILE* source) {
    char extra;
    size_t got = 0;
    if (!readAt(source, file.size, &extra, 1, got) || got != 0) {
        refuse(file.path + ": changed its size while it was packed");
    }
}

struct FrameJob {
    const std::vector<PackedFile>* files;
    const std::vector<uint64_t>* fileStarts;
    const CompressionSettings* settings;
    int windowLog;
    int compressorWorkers;
};

// Compresses the files' bytes [cut.start, cut.start + cut.size) into frame.
void compressFrame(const FrameJob& job, const FrameCut& cut, ZSTD_CCtx* context, std::vector<char>& inputBuffer,
                   std::vector<char>& outputBuffer, std::string& frame, std::atomic<uint64_t>& consumed) {
    const std::vector<PackedFile>& files = *job.files;
    const std::vector<uint64_t>& starts = *job.fileStarts;
    startFrame(context, *job.settings, job.windowLog, cut.size, job.compressorWorkers);
    uint64_t end = cut.start + cut.size;
    size_t index = std::upper_bound(starts.begin(), starts.end(), cut.start) - starts.begin() - 1;
    for (; index < files.size() && starts[index] < end; ++index) {
        const PackedFile& file = files[index];
        uint64_t from = std::max(cut.start, starts[index]) - starts[index];
        uint64_t to = std::min(end, starts[index] + file.size) - starts[index];
        if (from >= to) continue;
        OwnedFile source = openForReading(file.path);
        if (!source) refuse(file.path + ": cannot be read: " + strerror(errno));
        // Positioned reads (readAt), so that no stdio buffer stands between the pieces.
        for (uint64_t at = from; at < to;) {
            size_t count = static_cast<size_t>(std::min<uint64_t>(to - at, inputBuffer.size()));
            readPiece(file, source.get(), at, inputBuffer.data(), count);
            compressInto(context, ZSTD_inBuffer{inputBuffer.data(), count, 0}, ZSTD_e_continue, frame, outputBuffer);
            consumed += count;
            at += count;
        }
        if (to == file.size) checkEndOfFile(file, source.get());
    }
    compressInto(context, ZSTD_inBuffer{nullptr, 0, 0}, ZSTD_e_end, frame, outputBuffer);
}

}  // namespace

// The rule's measured figures (Wine 8 on this project's machines). Frames
// below 16 MiB cost the bench's small payload (15 MB) 7 % with two and 10 %
// with four; the large one (150 MB) paid 9 % with eight frames of 18 MiB and
// 14 % with twelve. (The tests' 143 MB of PE files taken by name, which
// refer to each other more, pay 19 % with eight.)
const uint64_t smallestPickedFrameBytes = 16u << 20;
const int mostPickedFrames = 8;
// The launcher keeps this many files open from their creation to their
// last write; a file beyond them is opened once more by each worker that
// writes it.
const size_t filesKeptOpen = heldFileCapacity;
// One such open and close is a request to the one wineserver, about 190 us
// (100,000 small files took 18.5 s longer in parallel than sequentially),
// while a core decodes and writes about 430 MB/s (zstd -d of 150 MB in
// 0.35 s): an open costs as much as decoding this many bytes.
const uint64_t bytesDecodedPerReopen = 80u << 10;

int pickExtractionFrames(const std::vector<PackedFile>& files) {
    uint64_t total = 0;
    for (const PackedFile& file : files) total += file.size;
    uint64_t frames = std::min<uint64_t>(total / smallestPickedFrameBytes, mostPickedFrames);
    if (frames <= 1) return 1;
    // The decoding saved by the frames against the opens that they add.
    uint64_t reopened = files.size() > filesKeptOpen ? files.size() - filesKeptOpen : 0;
    uint64_t saved = total - total / frames;
    if (reopened * bytesDecodedPerReopen >= saved) return 1;
    return static_cast<int>(frames);
}

std::vector<FrameCut> cutIntoFrames(const std::vector<PackedFile>& files, int frames) {
    uint64_t total = 0;
    for (const PackedFile& file : files) total += file.size;
    uint64_t budget = framedStreamBudget(total, frames < 1 ? 1 : static_cast<uint64_t>(frames));
    if (total == 0 || budget == total) return {FrameCut{0, total}};
    std::vector<FrameCut> result;
    for (uint64_t start = 0; start < total; start += budget) {
        result.push_back(FrameCut{start, std::min(budget, total - start)});
    }
    return result;
}

FramedResult writeFramedAttachedData(const std::vector<PackedFile>& files, const CompressionSettings& settings,
                                     int frames, const std::string& outputPath, const CompressionProgress& progress) {
    std::vector<uint64_t> starts;
    uint64_t total = 0;
    for (const PackedFile& file : files) {
        starts.push_back(total);
        total += file.size;
    }
    // The files are read once whole for their digests (the frames read
    // them in pieces, cut across files, on several threads at once).
    std::vector<uint64_t> digests = contentDigestsOf(files);
    std::vector<FrameCut> cuts = cutIntoFrames(files, frames);
    size_t workers = std::min<size_t>(std::max(1, settings.threads), cuts.size());
    int compressorWorkers = std::max(1, settings.threads / static_cast<int>(workers));
    FrameJob job{&files, &starts, &settings, frameWindowLog(settings.windowLog, frames), compressorWorkers};
    std::vector<std::string> compressed(cuts.size());
    std::atomic<size_t> nextFrame{0};
    std::atomic<uint64_t> consumed{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::atomic<int> running{0};
    std::vector<std::thread> pool;
    running = static_cast<int>(workers);
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            try {
                Compressor context = createCompressor();
                std::vector<char> inputBuffer(readChunk), outputBuffer(ZSTD_CStreamOutSize());
                for (size_t index; !failed && (index = nextFrame++) < cuts.size();) {
                    compressFrame(job, cuts[index], context.get(), inputBuffer, outputBuffer, compressed[index],
                                  consumed);
                }
            } catch (...) {
                // The first failure is the one reported; the others stop at their next frame.
                if (!failed.exchange(true)) failure = std::current_exception();
            }
            --running;
        });
    }
    while (running > 0) {
        progress(consumed);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread& worker : pool) worker.join();
    if (failure) std::rethrow_exception(failure);
    progress(consumed);

    uint64_t streamSize = 0;
    for (const std::string& frame : compressed) streamSize += frame.size();
    std::string head = attachedDataHead(files, streamSize);
    auto dataDigest = std::make_unique<ContentDigest>();
    beginContentDigest(*dataDigest);
    addToContentDigest(*dataDigest, head.data(), head.size());
    for (const std::string& frame : compressed) addToContentDigest(*dataDigest, frame.data(), frame.size());
    std::string record = finishDigestRecord(*dataDigest, digests);
    OwnedFile output = createFile(outputPath);
    if (!output) failInternally(outputPath + ": cannot be written: " + strerror(errno));
    bool wrote = fwrite(head.data(), 1, head.size(), output.get()) == head.size();
    for (const std::string& frame : compressed) {
        wrote = wrote && (frame.empty() || fwrite(frame.data(), 1, frame.size(), output.get()) == frame.size());
    }
    wrote = wrote && fwrite(record.data(), 1, record.size(), output.get()) == record.size();
    if (!finishWriting(output) || !wrote) failInternally(outputPath + ": write failed: " + strerror(errno));
    return FramedResult{head.size() + streamSize + record.size(), cuts.size()};
}
