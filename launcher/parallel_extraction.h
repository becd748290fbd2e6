// Parallel extraction, for an image whose settings name workers
// (imageExtractionWorkers above 0): a stream of several independent zstd frames, each of which
// declares its content size, decoded by a small pool of worker threads, every
// frame written to its files at its offsets. A stream of one frame goes the
// sequential way (extraction.h), unchanged.
#pragma once

#include "stream_frames.h"  // the rules on the frames, their map's and the pool's capacities

// Launcher run, after the table check (checkFileTable) and before the
// target directory is created. Returns false, having decoded nothing, when this
// image's settings name no workers or the stream holds a single frame:
// the sequential walk follows. Otherwise it walks the frame headers (decoding
// nothing) and maps the frames to the entries; a stream that is no sequence
// of whole frames, a map that does not cover the table exactly, or a frame
// that declares a window larger than its share of the largest window
// (stream_frames.h: the share of each of the frames decoded at once), is the
// decode failure, before anything exists on disk.
bool mapParallelExtraction();

// After a true mapParallelExtraction and the creation of the fresh target
// directory: creates every directory and file (each one new), then decodes
// the frames on the workers, every frame to its end so that its checksum is
// checked. Every failure is reported once, by the main flow, after all
// workers have ended. The whole of it is one creation for the stop routine
// (beginCreation, endCreation); after a stop it writes nothing more and ends
// as a stopped run does (awaitEndOfStop).
void extractInParallel();
