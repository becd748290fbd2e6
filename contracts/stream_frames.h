// The rules on the frames of the attached data's stream: which way a start
// decodes it, what each frame of a parallel stream must declare, and the
// decoding of one frame. The launcher's extraction and inspect --verify both
// go through them, so that the two give one verdict on every stream: zstd
// itself decodes a frame that fits the caller's output whole, without
// holding it to the window it declares, so even the sizes of the output
// pieces are part of the verdict and live here.
//
// Header-only: every tree that includes it already links its own libzstd
// (the launcher's Windows build, the packers' host and Windows builds).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef ZSTD_STATIC_LINKING_ONLY
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: a frame's declared content size and window
#endif
#include <zstd.h>

#include "frame_window.h"

// The sequential way: one decoder over the whole stream, handing out its
// bytes through a window of this size, with zstd's default window limit
// (largestWindowLog).
const size_t sequentialDecodeWindowBytes = 131072;
// The parallel way: one decoder per worker, each frame decoded to its end
// in output pieces of this size. Each piece is a call into the system when
// written; under Wine 128 KiB pieces made the decoding measurably slower,
// 4 MiB ones no faster.
const size_t parallelDecodePieceBytes = 1048576;
// The most frames a parallel start maps (the packer writes at most 64); a
// stream of more frames is decoded the sequential way.
const unsigned frameMapCapacity = 64;
// The most decoders at once, whatever the cores and the image's setting.
const unsigned extractionWorkerCapacity = 32;

// One frame of the stream as its header declares it. holdsBytes is false
// for a skippable frame and for one that declares no bytes at all: neither
// decodes to anything, and a parallel start leaves them out.
// blocksWithinWindow: every block's size field keeps to the frame's largest
// block, the smaller of its window and 128 KiB (RFC 8878). Builds of zstd
// differ on a frame that breaks it (one decodes a small frame whole
// anyway, a patched one refuses it), so the rules decide, not the build.
struct StreamFrame {
    const unsigned char* input;
    size_t inputSize;
    uint64_t contentSize;  // ZSTD_CONTENTSIZE_UNKNOWN when the header gives none
    uint64_t windowSize;
    bool holdsBytes;
    bool blocksWithinWindow;
};

enum FrameFault {
    frameFaultNone,
    frameFaultDamaged,           // no whole frame here, or its decoding fails
    frameFaultNoContentSize,     // a parallel frame that does not say how many bytes it holds
    frameFaultWindowBeyondShare, // a parallel frame's window beyond its share of the largest window
    frameFaultBlockBeyondWindow, // a parallel frame's block larger than its window allows
    frameFaultContentSize,       // a frame that yields other than its declared bytes
};

// Whether every block of the frame (size bytes from input on, its header
// headerSize bytes) has a size field of at most blockLimit: the compressed
// size of a compressed block, the size of a raw one, the regenerated size
// of an RLE one. The blocks lie inside the frame: zstd found its end by them.
inline bool blocksWithin(const unsigned char* input, size_t size, size_t headerSize, uint64_t blockLimit) {
    const size_t blockHeaderBytes = 3;
    for (size_t at = headerSize; at + blockHeaderBytes <= size;) {
        uint32_t blockHeader = input[at] | uint32_t(input[at + 1]) << 8 | uint32_t(input[at + 2]) << 16;
        uint32_t blockSize = blockHeader >> 3, blockType = (blockHeader >> 1) & 3;
        if (blockSize > blockLimit) return false;
        if (blockHeader & 1) return true;
        at += blockHeaderBytes + (blockType == 1 ? 1 : blockSize);
    }
    return true;
}

// Reads the frame that begins at input, with left bytes of stream from
// there on, decoding nothing.
inline FrameFault readStreamFrame(const unsigned char* input, size_t left, StreamFrame& frame) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, input, left) != 0) return frameFaultDamaged;
    size_t size = ZSTD_findFrameCompressedSize(input, left);
    if (ZSTD_isError(size)) return frameFaultDamaged;
    bool isFrame = header.frameType == ZSTD_frame;
    frame = {input, size, header.frameContentSize, header.windowSize, isFrame && header.frameContentSize != 0,
             !isFrame || blocksWithin(input, size, header.headerSize, header.blockSizeMax)};
    return frameFaultNone;
}

// Whether a start decodes a stream of frames (those that hold bytes) the
// parallel way: the image's settings name workers and there are at least
// two frames, and no more than the map holds.
inline bool decodesInParallel(uint32_t settingsWorkers, unsigned frames) {
    return settingsWorkers != 0 && frames > 1 && frames <= frameMapCapacity;
}

// The most frames a parallel start decodes at once: one per worker, and no
// more workers than the image's settings allow, the pool holds and the
// frames need.
inline unsigned parallelDecoderCount(uint32_t settingsWorkers, unsigned frames) {
    unsigned count = settingsWorkers;
    if (count > frames) count = frames;
    if (count > extractionWorkerCapacity) count = extractionWorkerCapacity;
    return count > 0 ? count : 1;
}

// The largest window a frame of a parallel start may declare, 2^log bytes:
// its share of the largest window, so that the windows of the frames
// decoded at once never exceed the one window of a sequential stream. Each
// decoder holds to it too (ZSTD_d_windowLogMax).
inline int parallelWindowLogLimit(uint32_t settingsWorkers, unsigned frames) {
    return frameWindowLog(largestWindowLog, parallelDecoderCount(settingsWorkers, frames));
}

// What a frame of a parallel start must declare before anything is
// decoded: its content size, by which the frames are mapped to the files,
// a window within the limit, and blocks within its window.
inline FrameFault checkParallelFrame(const StreamFrame& frame, int windowLogLimit) {
    if (frame.contentSize == ZSTD_CONTENTSIZE_UNKNOWN || frame.contentSize == ZSTD_CONTENTSIZE_ERROR) {
        return frameFaultNoContentSize;
    }
    if (frame.windowSize > (uint64_t(1) << windowLogLimit)) return frameFaultWindowBeyondShare;
    if (!frame.blocksWithinWindow) return frameFaultBlockBeyondWindow;
    return frameFaultNone;
}

// One step of the parallel way's decoding of a frame: decodes the next
// piece into output (at most parallelDecodePieceBytes, from position 0),
// adding its bytes to produced, and sets finished once the frame has ended
// with exactly its declared bytes. The decoder was reset for this frame
// (ZSTD_reset_session_only) before its first step; a frame is decoded to
// its end, so that its checksum, when it declares one, is checked. A fault
// ends the frame; the piece of a failed step is not to be written.
inline FrameFault decodeFrameStep(ZSTD_DCtx* decoder, ZSTD_inBuffer& input, ZSTD_outBuffer& output,
                                  const StreamFrame& frame, uint64_t& produced, bool& finished) {
    size_t result = ZSTD_decompressStream(decoder, &output, &input);
    if (ZSTD_isError(result)) return frameFaultDamaged;
    if (output.pos > frame.contentSize - produced) return frameFaultContentSize;
    produced += output.pos;
    finished = result == 0;
    if (finished) return produced == frame.contentSize ? frameFaultNone : frameFaultContentSize;
    // All input read and room left: the frame is cut short.
    if (input.pos == input.size && output.pos < output.size) return frameFaultDamaged;
    return frameFaultNone;
}
