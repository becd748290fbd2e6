// Writes the attached data: header, file table, one zstd frame over the
// contents of all files in table order, and the digest record.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "app_folder.h"

struct CompressionSettings {
    int level;
    int windowLog;
    int threads;
};

// Called now and then while compressing, with the input bytes compressed so far.
using CompressionProgress = std::function<void(uint64_t done)>;

// Streams the files through libzstd's multithreaded compressor into
// outputPath; memory stays bounded by the compressor's jobs, whatever the
// folder's size. The frame has a content checksum, no content size, no
// dictionary id, and a window of at most 2^windowLog bytes; the digest
// record follows it. A file whose size changes while it is read is refused
// (exit 1). Returns the attached data's length.
uint64_t writeAttachedData(const std::vector<PackedFile>& files, const CompressionSettings& settings,
                           const std::string& outputPath, const CompressionProgress& progress);

// The header and table for these files, with streamSize as given.
std::string attachedDataHead(const std::vector<PackedFile>& files, uint64_t streamSize);
