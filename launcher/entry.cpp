// Process entry and the run sequence of both roles, in their fixed order.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "attached_data.h"
#include "cache_command.h"
#include "console_control.h"
#include "directories.h"
#include "directory_proof.h"
#include "environment.h"
#include "executable_start.h"
#include "extraction.h"
#include "extraction_base.h"
#include "extraction_cache.h"
#include "fatal.h"
#include "fresh_directory.h"
#include "host_run.h"
#include "image_settings.h"
#include "parallel_extraction.h"
#include "relaunch.h"
#include "role.h"
#include "run_sequence.h"
#include "run_state.h"
#include "session_end.h"
#include "settings_record_check.h"
#include "stale_directories.h"
#include "stop.h"
#include "table_check.h"
#include "target_spec.h"

// Asks the C runtime's start-up to expand wildcard arguments (*.txt becomes
// the matching names), as the application expects of a console program.
extern "C" {
int _dowildcard = -1;
}

// A launcher run always works in a fresh directory, so it drops the
// per-run values it may have inherited and names itself as the parent.
void resetCoordinationVariables() {
    unsetEnvironmentEverywhere(variableStart);
    unsetEnvironmentEverywhere(variableTimeUs);
    unsetEnvironmentEverywhere(variableRandom);
    char processId[128];
    snprintf(processId, sizeof processId, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t wideProcessId[128] = L"";
    widenAscii(wideProcessId, processId, 128);
    setEnvironmentEverywhere(variableParent, wideProcessId);
    parentMarker = nullptr;
}

// The target directory, made absolute. A spec that cannot be expanded is
// reported before anything else: what its expansion left may not even have
// an absolute form (nothing at all, when the spec begins with a folder that
// cannot be had), and a silent abort would leave the user without a word.
void computeTargetDirectory() {
    const wchar_t* spec = imageTargetSpec();
    if (!expandTargetSpec(targetDirectory, spec, widePathCapacity)) fatalExpansionError(spec);
    static WidePath absolute;
    DWORD length = GetFullPathNameW(targetDirectory, widePathCapacity, absolute, nullptr);
    if (length == 0 || length >= widePathCapacity) stopOnExceededBound();
    if (wcslen(absolute) >= widePathCapacity) stopOnExceededBound();
    wcscpy(targetDirectory, absolute);
    // Both roles rebase alike: a host run inherits the variable and the
    // elevation of its launcher.
    const wchar_t* base = nullptr;
    if (overrideExtractionBase(targetDirectory, widePathCapacity, &base) == baseNotAbsolute) {
        fatalWithInsert(extractionBaseNotAbsolute, base);
    }
}

// A launcher run's fresh target directory. A directory that exists already
// may be someone else's: the run reports its first file, which it cannot
// write there. The levels are one creation, so that a stop either comes
// before them or waits until they can be found and removed. The directories
// of the entries count the home folder as existing: a run that cannot
// determine it reports so before it creates the first of them.
static void createTargetDirectory() {
    beginCreation();
    bool fresh = createFreshDirectory(targetDirectory);
    if (fresh && imageKeepsCache()) markFill();
    endCreation();
    if (!fresh) fatalOpenForWriting(firstEntryPath);
    if (!rememberHomeFolder()) fatalExpansionError(homeFolderSpec);
}

// A launcher run's extraction of every entry into a fresh target directory:
// the table checked, the directory created, every file written, the table's
// and the stream's end checked.
static void extractIntoTargetDirectory() {
    // Built with parallel extraction and given several frames: the frames
    // are mapped to the checked table before anything exists on disk.
    bool parallel = mapParallelExtraction();
    createTargetDirectory();
    if (parallel) {
        extractInParallel();
        return;
    }
    extractEveryEntry();
    checkTableEnd();
    checkStreamEnd();
}

// A host run hands the process to the application at the first entry and
// never comes back to the walk.
int walkFileTable() {
    checkFileTable();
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

// The system's own search for a DLL named without a path begins in the
// folder of the process's image, which is this executable's (a Downloads
// folder, say), not the target directory; it goes on to the current
// directory (under Wine even with the empty DLL directory) and along PATH,
// where anyone can plant a DLL of the name that the application loads. So
// every load by name without flags of its own, the application's plugins and
// delay loads and our own user32 alike, looks in the user DLL directories
// first (the host run adds the target directory, enterApplicationDll) and
// then in the system directory, nowhere else. The empty DLL directory keeps
// the current directory out of the loads that ask for the system's own order
// (LOAD_WITH_ALTERED_SEARCH_PATH).
void restrictDllSearch() {
    SetDllDirectoryW(L"");
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

static int runSequence() {
    // The C runtime of a GUI program reports an abort, and its other fatal
    // errors, in a message box that waits for a click: an unattended start
    // (a scheduler, a script) would hang on it. On standard error it ends
    // at once, with abort's exit code all the same.
    _set_error_mode(_OUT_TO_STDERR);
    restrictDllSearch();
    argumentCount = __argc;
    argumentVector = __wargv;
    requireSoundSettingsRecord();
    // An application EXE is itself the child: no start of ours is a host
    // run, and a start from inside the application extracts anew.
    if (!imageEntryIsExecutable()) decideRole();
    if (!isHostRun()) resetCoordinationVariables();
    // The cache's name holds the content id, which the data digest gives.
    if (imageKeepsCache()) learnContentId();
    computeTargetDirectory();
    // Asked to list or remove caches, a start does only that.
    if (!isHostRun() && cacheCommandRequested()) return runCacheCommand();
    if (!isHostRun()) registerConsoleControlHandler();
    if (!isHostRun()) startSessionEndWindow();
    // What earlier starts left goes before our own directory exists.
    if (!isHostRun()) sweepStaleDirectories(targetDirectory, imageTargetSpec());
    useLinkedAttachedData();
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
    int hostResult = walkFileTable();
    if (isHostRun()) return hostResult;
    releaseDecoder();
    if (imageEntryIsExecutable()) return startApplicationExecutable();
    // A sibling of its own (the cache was in use and damaged) is removed at
    // the end, which takes a parent that outlives the application.
    if (imageKeepsCache() && startRunsFromCache()) return enterApplicationFromCache();
    return relaunchAndWait();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return runSequence();
}
