// Parallel extraction, for a launcher built with it (parallelExtractionWorkers
// above 0): a stream of several independent zstd frames, each of which
// declares its content size, decoded by a small pool of worker threads, every
// frame written to its files at its offsets. A stream of one frame goes the
// sequential way (extraction.h), unchanged.
#pragma once

// The most frames that are mapped (the packer writes at most 64); a stream of
// more frames is extracted sequentially.
const unsigned frameMapCapacity = 64;
// The most workers, whatever the cores and the build setting.
const unsigned extractionWorkerCapacity = 32;

// Launcher run, after the header check and before the table walk. Returns
// false, having read and written nothing, when this launcher was built
// without the option or the stream holds a single frame: the sequential walk
// follows. Otherwise it walks and checks the whole table, maps the frames to
// the entries (a map that does not cover the table exactly is the decode
// failure, before any file exists), creates every directory and file, decodes
// the frames on the workers and returns true after the table's end check.
// Every failure is reported once, by the main flow, after all workers have
// ended. After a stop it writes nothing more and waits for the system to end
// the process.
bool extractInParallel();

// For the console control handler, after it has marked the stop: waits
// (bounded) until the main flow and every worker have stopped writing, so
// that the directory is removed behind the last write.
void waitForExtractionToStop();
