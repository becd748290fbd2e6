// How many frames --parallel-extraction without a count writes for a
// folder: as many as make a first start faster, as long as the stream stays
// within maxFramedStreamGrowth of the one-frame stream's size.
#pragma once

#include <stdint.h>

#include <vector>

#include "app_folder.h"

// The stream of the picked frames is at most this many times the size of
// the folder's one-frame stream.
const double maxFramedStreamGrowth = 1.10;

struct FramePick {
    // The frames to write; 1 is the sequential image.
    int frames;
    // What the folder's size and file count allow (pickExtractionFrames'
    // first rule), before the stream's growth is measured.
    int allowedBySize;
};

// The frame count, from the folder alone, never from the machine: the same
// folder gives the same count on every host.
// First rule, so that a parallel image is never slower to start than the
// folder packed sequentially: one frame per 16 MiB of content (smaller
// frames cost size and per-frame work), at most 8 (the cores of a typical
// machine); and 1 where the files that the launcher opens once more (those
// beyond the first 2048, which its workers open again to write) cost more
// than the frames save of the decoding.
// Then the size: frames cannot refer to each other's bytes, and what that
// costs depends on how much the files repeat each other across the cuts
// (a folder of near-copies pays much more than one of unrelated files). It
// is measured with a quick compression of the one-frame
// stream and of each count allowed, the frames' windows as the pack's
// (windowLog, shared out as frameWindowLog says), and the most frames whose
// growth stays within maxFramedStreamGrowth are picked. threads share out
// that work; the result does not depend on them.
FramePick pickExtractionFrames(const std::vector<PackedFile>& files, int windowLog, int threads);
