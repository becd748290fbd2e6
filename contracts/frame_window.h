// The window that a frame of the attached data's stream may declare. The
// packer writes its frames within it; a launcher refuses a frame beyond it
// before decoding, so that the decoders of one run never hold together more
// than one largest window, whatever the stream says.
#pragma once

// The largest window of a stream, 2^27 bytes (128 MiB): the packer's
// largest --window-log, and the limit that zstd's decoder keeps by default,
// which the sequential extraction relies on.
const int largestWindowLog = 27;

// zstd's smallest window, 2^10 bytes.
const int smallestWindowLog = 10;

// The window of each of frames independent frames decoded at once, 2^log
// bytes: windowLog's window shared out among them, their count rounded up
// to a power of two, and never below zstd's smallest window. For frames of
// 1 (or 0) it is windowLog itself.
inline int frameWindowLog(int windowLog, unsigned frames) {
    int share = 0;
    while ((1u << share) < frames) ++share;
    return windowLog - share > smallestWindowLog ? windowLog - share : smallestWindowLog;
}
