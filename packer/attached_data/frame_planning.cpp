#include "frame_planning.h"

#include <algorithm>
#include <memory>
#include <string>

#include <zstd.h>

#include "cut_reader.h"
#include "frame_window.h"
#include "framed_attached_data_writer.h"
#include "pack_error.h"
#include "parallel_jobs.h"
#include "zstd_compressor.h"

namespace {

// The rule's measured figures (Wine 8 on this project's machines). Frames
// below 16 MiB cost the bench's small payload (15 MB) 7 % with two and 10 %
// with four.
const uint64_t smallestPickedFrameBytes = 16u << 20;
const int mostPickedFrames = 8;
// The launcher keeps this many files open from their creation to their
// last write; a file beyond them is opened once more by each worker that
// writes it.
const size_t filesKeptOpen = 2048;
// One such open and close is a request to the one wineserver, about 190 us
// (100,000 small files took 18.5 s longer in parallel than sequentially),
// while a core decodes and writes about 430 MB/s (zstd -d of 150 MB in
// 0.35 s): an open costs as much as decoding this many bytes.
const uint64_t bytesDecodedPerReopen = 80u << 10;

// The quick compression that stands in for the pack's own: zstd level 1,
// long distance matching over the same windows, one thread per frame (its
// bytes so do not depend on the threads). It sees the matches that repeat
// content far away, which are the ones a cut loses, but it finds fewer of
// the rest than level 19 does, so a loss at level 19 weighs more against
// its smaller stream: on Wine's PE files the growth at level 19 was 1.00x
// to 1.36x the growth measured here (a 151 MB folder taken by name, 1.058x
// here for 4 frames, 1.079x at level 19; the bench's 150 MB taken by a
// stride, 1.085x and 1.092x for 8). The bound measured against is the
// allowed growth shrunk by that factor, and a little more.
const int measuringLevel = 1;
const double measuringMargin = 1.4;
const double measuredGrowthBound = 1.0 + (maxFramedStreamGrowth - 1.0) / measuringMargin;
const size_t measuringChunk = 1u << 20;

// What one thread of the measurement holds from job to job.
struct MeasuringWorker {
    std::vector<char> inputBuffer = std::vector<char>(measuringChunk);
    std::vector<char> outputBuffer = std::vector<char>(ZSTD_CStreamOutSize());
};

// The compressed size of one cut at the measuring level, as a frame of
// windowLog (shrunk by zstd to the cut's size, as the writers' frames are).
// A context of its own, freed at the end: a context kept from job to job
// would keep the largest window it has held, 128 MiB on every thread.
uint64_t measureCut(MeasuringWorker& worker, const std::vector<PackedFile>& files,
                    const std::vector<uint64_t>& starts, const FrameCut& cut, int windowLog) {
    Compressor owned = createCompressor();
    ZSTD_CCtx* context = owned.get();
    setParameter(context, ZSTD_c_compressionLevel, measuringLevel);
    setParameter(context, ZSTD_c_windowLog, windowLog);
    setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    pledgeContentSize(context, cut.size);
    uint64_t size = 0;
    auto compress = [&](ZSTD_inBuffer input, ZSTD_EndDirective mode) {
        for (;;) {
            ZSTD_outBuffer out = {worker.outputBuffer.data(), worker.outputBuffer.size(), 0};
            size_t left = ZSTD_compressStream2(context, &out, &input, mode);
            if (ZSTD_isError(left)) failInternally(std::string("zstd: ") + ZSTD_getErrorName(left));
            size += out.pos;
            if (mode == ZSTD_e_end ? left == 0 : input.pos == input.size) return;
        }
    };
    readCut(files, starts, cut, worker.inputBuffer,
            [&](const char* bytes, size_t count) { compress(ZSTD_inBuffer{bytes, count, 0}, ZSTD_e_continue); });
    compress(ZSTD_inBuffer{nullptr, 0, 0}, ZSTD_e_end);
    return size;
}

int framesAllowedBySize(const std::vector<PackedFile>& files) {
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

}  // namespace

FramePick pickExtractionFrames(const std::vector<PackedFile>& files, int windowLog, int threads) {
    int allowed = framesAllowedBySize(files);
    if (allowed <= 1) return FramePick{1, allowed};
    // Every count from 1 (the reference) to the one allowed, each cut as
    // the framed writer cuts it; one job per cut, the largest first, so
    // that the one-frame cut does not run alone at the end.
    struct Job {
        int frames;
        FrameCut cut;
    };
    std::vector<Job> jobs;
    for (int frames = 1; frames <= allowed; ++frames) {
        for (const FrameCut& cut : cutIntoFrames(files, frames)) jobs.push_back(Job{frames, cut});
    }
    std::vector<uint64_t> starts = fileStartsOf(files);
    std::vector<uint64_t> measured(jobs.size());
    runJobs(
        jobs.size(), threads,
        [&]() -> JobRunner {
            auto own = std::make_shared<MeasuringWorker>();
            return [&, own](size_t index) {
                const Job& job = jobs[index];
                int frameLog = frameWindowLog(windowLog, static_cast<unsigned>(job.frames));
                measured[index] = measureCut(*own, files, starts, job.cut, frameLog);
            };
        },
        [] {});
    std::vector<uint64_t> streams(allowed + 1);
    for (size_t i = 0; i < jobs.size(); ++i) streams[jobs[i].frames] += measured[i];
    double reference = static_cast<double>(std::max<uint64_t>(1, streams[1]));
    for (int frames = allowed; frames >= 2; --frames) {
        if (streams[frames] / reference <= measuredGrowthBound) return FramePick{frames, allowed};
    }
    return FramePick{1, allowed};
}
