// The run sequence of both roles, listed once: runSequence (entry.cpp) takes
// a start from its entry to the attached data, walkAttachedData
// (attached_data_walk.cpp) from the header to the decoder's release, and
// runSequence hands over to the application at its end. Tests drive single
// steps in real processes, to see a run's coordination values, target
// directory and files; the bench's phase launcher runs runSequence itself
// and the native fuzzer walkAttachedData, each watching the steps through
// runStepObserver, so that neither holds a copy of the order.
#pragma once

// Both roles, before anything is loaded: a DLL named without a path comes
// from the user DLL directories (in a host run, the target directory) or the
// system directory, never from this executable's folder, the current
// directory or PATH.
void restrictDllSearch();

// Launcher run only: removes the inherited TARQEN_ONEFILE_START, _TIME_US and
// _RANDOM, publishes the own process id as TARQEN_ONEFILE_PARENT and leaves
// parentMarker null, so that the expansion draws fresh values.
void resetCoordinationVariables();

// Expands the target spec into targetDirectory and makes it absolute.
// Reports a failed expansion (fatalExpansionError) at once; aborts when no
// absolute form within 4095 units can be had.
void computeTargetDirectory();

// The whole start of either role, in its fixed order: the settings record,
// the role, the target directory, a launcher run's stop routes and sweep,
// the attached data (walkAttachedData), then the hand-over: a host run's
// application result, an EXE application's start, a start from the cache,
// or the relaunch. Returns the process's exit code. The attached data is the
// image's own unless attachedDataPointer was set before the call (a bench
// program of the launcher's code maps it from a file).
int runSequence();

// Both roles, once attachedDataPointer is set: the header, the digest record
// and, where it applies, the data digest; the decoder; the table walk
// (walkFileTable); a launcher run's release of the decoder. Returns the host
// run's result, 0 for a launcher run whose files are all written.
int walkAttachedData();

// The table walk over the accepted header with the decoder set up: the whole
// table is checked first; a launcher run creates its fresh target directory,
// extracts every entry, checks that the table ends behind the last and that
// the stream ends exactly there (a cache image first looks for its cache,
// and publishes what it extracted: extraction_cache.h); a host run proves
// its directory and enters the application at the first entry and returns
// its result.
int walkFileTable();

// The steps that runStepObserver is told of, in the order a start reaches
// them; each is named for what has just been done.
enum class RunStep {
    swept,                // launcher run: the stale directories of earlier starts are gone
    dataChecked,          // header, digest record, data digest where checked; decoder set up
    tableChecked,         // every table entry and name checked
    framesMapped,         // launcher run: the frames mapped to the table, when it extracts in parallel
    targetDirectoryMade,  // launcher run: the fresh target directory exists, no file yet
    extracted,            // launcher run: every file written and closed, the stream's end checked
    directoryProven,      // host run: the directory holds exactly the table's files
    decoderReleased,      // launcher run: the decoder is freed; the hand-over follows
};

// Null in every launcher image. A bench program of the launcher's code sets
// it once before the sequence starts; the main flow calls it behind each
// step, nothing else reads or writes it.
extern void (*runStepObserver)(RunStep step);

inline void reachedRunStep(RunStep step) {
    if (runStepObserver != nullptr) runStepObserver(step);
}
