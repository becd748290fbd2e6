// Writes the attached data of a launcher built for parallel extraction:
// header, file table, a stream of independent zstd frames that concatenated
// decode to exactly the bytes of the one-frame stream, and the digest record.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "app_folder.h"
#include "attached_data_writer.h"
#include "frame_window.h"

// Frames of --parallel-extraction without a count where no folder is packed
// (ready-made attached data, the CMake route), and the most it takes.
const int defaultExtractionFrames = 4;
const int maxExtractionFrames = 64;
// What --parallel-extraction without '=N' gives: the count is picked from
// the folder (pickExtractionFrames, frame_planning.h).
const char pickedExtractionFrames[] = "auto";

// One cut of the decoded stream: the bytes [start, start + size).
struct FrameCut {
    uint64_t start;
    uint64_t size;
};

// Cuts the files' bytes (in table order) into at most frames pieces of
// equal decoded size, the last one the rest (framedStreamBudget in
// attached_data_format.h), wherever the files' boundaries lie: a file may
// span two or more frames.
std::vector<FrameCut> cutIntoFrames(const std::vector<PackedFile>& files, int frames);

struct FramedResult {
    uint64_t length;  // the attached data's length
    size_t frames;    // frames written
};

// Compresses each cut into its own frame (content size and checksum
// declared, no dictionary id, the window frameWindowLog(settings.windowLog,
// frames), so that all frames decoded at once need together no more window
// memory than the one frame of the sequential stream), the digest record
// behind the last; several frames
// at a time, one compression context each, whose own workers share out the
// frame; settings.threads in all. The bytes do not depend on the thread
// count. Memory: the compressed frames are held until all are done.
// A file whose size changes while it is read is refused (exit 1).
FramedResult writeFramedAttachedData(const std::vector<PackedFile>& files, const CompressionSettings& settings,
                                     int frames, const std::string& outputPath, const CompressionProgress& progress);
