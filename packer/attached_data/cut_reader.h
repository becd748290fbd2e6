// The files' bytes of one cut of the decoded stream (their contents back to
// back in table order), read in pieces: what the framed writer compresses
// into a frame and what the frame planning measures.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "app_folder.h"
#include "framed_attached_data_writer.h"

// Where each file's bytes begin in the decoded stream, in table order.
std::vector<uint64_t> fileStartsOf(const std::vector<PackedFile>& files);

// Hands the bytes [cut.start, cut.start + cut.size) to consume in order, in
// pieces of at most buffer.size(), read from the files with positioned
// reads, so that several cuts can be read at once. A file whose size is not
// the one scanned is refused (exit 1).
void readCut(const std::vector<PackedFile>& files, const std::vector<uint64_t>& starts, const FrameCut& cut,
             std::vector<char>& buffer, const std::function<void(const char* bytes, size_t count)>& consume);
