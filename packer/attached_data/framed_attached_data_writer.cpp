#include "framed_attached_data_writer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <zstd.h>

#include "attached_data_format.h"
#include "cut_reader.h"
#include "digest_record.h"
#include "file_io.h"
#include "pack_error.h"
#include "parallel_jobs.h"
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

struct FrameJob {
    const std::vector<PackedFile>* files;
    const std::vector<uint64_t>* fileStarts;
    const CompressionSettings* settings;
    int windowLog;
    int compressorWorkers;
};

// What a thread of the writer holds for the frames it compresses in turn.
struct FrameWorker {
    Compressor context = createCompressor();
    std::vector<char> inputBuffer = std::vector<char>(readChunk);
    std::vector<char> outputBuffer = std::vector<char>(ZSTD_CStreamOutSize());
};

// Compresses the files' bytes [cut.start, cut.start + cut.size) into frame.
void compressFrame(const FrameJob& job, const FrameCut& cut, ZSTD_CCtx* context, std::vector<char>& inputBuffer,
                   std::vector<char>& outputBuffer, std::string& frame, std::atomic<uint64_t>& consumed) {
    startFrame(context, *job.settings, job.windowLog, cut.size, job.compressorWorkers);
    readCut(*job.files, *job.fileStarts, cut, inputBuffer, [&](const char* bytes, size_t count) {
        compressInto(context, ZSTD_inBuffer{bytes, count, 0}, ZSTD_e_continue, frame, outputBuffer);
        consumed += count;
    });
    compressInto(context, ZSTD_inBuffer{nullptr, 0, 0}, ZSTD_e_end, frame, outputBuffer);
}

}  // namespace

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
    std::vector<uint64_t> starts = fileStartsOf(files);
    // The files are read once whole for their digests (the frames read
    // them in pieces, cut across files, on several threads at once).
    std::vector<uint64_t> digests = contentDigestsOf(files);
    std::vector<FrameCut> cuts = cutIntoFrames(files, frames);
    size_t workers = std::min<size_t>(std::max(1, settings.threads), cuts.size());
    int compressorWorkers = std::max(1, settings.threads / static_cast<int>(workers));
    FrameJob job{&files, &starts, &settings, frameWindowLog(settings.windowLog, frames), compressorWorkers};
    std::vector<std::string> compressed(cuts.size());
    std::atomic<uint64_t> consumed{0};
    runJobs(
        cuts.size(), static_cast<int>(workers),
        [&]() -> JobRunner {
            auto own = std::make_shared<FrameWorker>();
            return [&, own](size_t index) {
                compressFrame(job, cuts[index], own->context.get(), own->inputBuffer, own->outputBuffer,
                              compressed[index], consumed);
            };
        },
        [&] { progress(consumed); });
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
