// The run sequence from the attached data's header to the decoder's release,
// in both roles (run_sequence.h). It calls only the launcher's own steps, no
// system call of its own, so that the native fuzzer walks exactly this code
// with stand-ins for the steps around the extraction.
#include "attached_data.h"
#include "directories.h"
#include "directory_proof.h"
#include "extraction.h"
#include "extraction_cache.h"
#include "fatal.h"
#include "fresh_directory.h"
#include "host_run.h"
#include "image_settings.h"
#include "parallel_extraction.h"
#include "run_sequence.h"
#include "run_state.h"
#include "stop.h"
#include "table_check.h"

void (*runStepObserver)(RunStep step);

// Why the target directory could not be had: a link on the way is named
// as such, which the first file's path would hide; otherwise (a directory
// that exists already may be someone else's, a level that cannot be made)
// the run reports its first file, which it cannot write there.
[[noreturn]] static void reportRefusedTargetDirectory(const FreshDirectoryRefusal& refusal) {
    if (refusal.fault == freshLevelIsLink) fatalWithInsert(targetLevelIsLink, refusal.level);
    fatalOpenForWriting(firstEntryPath);
}

// A launcher run's fresh target directory. The levels are one creation, so
// that a stop either comes before them or waits until they can be found and
// removed. The directories of the entries count the home folder as
// existing: a run that cannot determine it reports so before it creates the
// first of them.
static void createTargetDirectory() {
    static FreshDirectoryRefusal refusal;
    beginCreation();
    bool fresh = createFreshDirectory(targetDirectory, &refusal);
    if (fresh && imageKeepsCache()) markFill();
    endCreation();
    if (!fresh) reportRefusedTargetDirectory(refusal);
    if (!rememberHomeFolder()) fatalExpansionError(homeFolderSpec);
}

// A launcher run's extraction of every entry into a fresh target directory:
// the table checked, the directory created, every file written, the table's
// and the stream's end checked.
static void extractIntoTargetDirectory() {
    // Built with parallel extraction and given several frames: the frames
    // are mapped to the checked table before anything exists on disk.
    bool parallel = mapParallelExtraction();
    reachedRunStep(RunStep::framesMapped);
    createTargetDirectory();
    reachedRunStep(RunStep::targetDirectoryMade);
    if (parallel) {
        extractInParallel();
    } else {
        extractEveryEntry();
        checkTableEnd();
        checkStreamEnd();
    }
    reachedRunStep(RunStep::extracted);
}

// A host run hands the process to the application at the first entry and
// never comes back to the walk.
int walkFileTable() {
    checkFileTable();
    reachedRunStep(RunStep::tableChecked);
    if (payloadReader.header.tableSize == 0) {
        // No first entry to hand over; a child started from here would be a
        // host run of the same living launcher again, without end.
        if (isHostRun()) fatalError(attachedDataHeaderNotFound);
        // No entry: the stream must hold no byte either.
        checkStreamEnd();
        return 0;
    }
    // What the host run loads must be what the image carries: its directory
    // holds the table's files and nothing else (checkFileTable recorded the
    // first entry's path).
    if (isHostRun()) {
        if (imageKeepsCache()) proveHostRunDirectory();
        else proveTargetDirectory();
        reachedRunStep(RunStep::directoryProven);
        return enterApplicationDll();
    }
    if (!imageKeepsCache()) {
        extractIntoTargetDirectory();
        return 0;
    }
    // A hit decodes nothing, so the data is checked only before a fill.
    if (runFromCache()) return 0;
    verifyAttachedDataDigest();
    extractIntoTargetDirectory();
    publishExtraction();
    return 0;
}

int walkAttachedData() {
    validatePayloadHeader();
    locateDigestRecord();
    // Without the cache, a launcher run checks the data before it writes
    // anything, and a stop may remove its directory from here on. A host run
    // proves the files it loads against their own digests instead: a
    // damaged table or digest of its image cannot match the files its
    // launcher extracted, so the data digest would add a pass over the
    // whole stream to every start and nothing else.
    // With the cache, the data is checked before a fill (walkFileTable), and
    // the directory may be removed only while it is the per-run directory
    // that a fill extracts into (extraction_cache.cpp): a cache is never
    // removed.
    if (!imageKeepsCache()) {
        if (!isHostRun()) verifyAttachedDataDigest();
        InterlockedExchange(&cleanupAllowed, 1);
    }
    setUpDecoder();
    reachedRunStep(RunStep::dataChecked);
    int hostResult = walkFileTable();
    if (isHostRun()) return hostResult;
    releaseDecoder();
    reachedRunStep(RunStep::decoderReleased);
    return 0;
}
