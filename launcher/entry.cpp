// Process entry and the run sequence of both roles up to the attached data
// and from its end, in their fixed order (run_sequence.h).
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "attached_data.h"
#include "cache_command.h"
#include "console_control.h"
#include "environment.h"
#include "executable_start.h"
#include "extraction_base.h"
#include "extraction_cache.h"
#include "fatal.h"
#include "host_run.h"
#include "image_settings.h"
#include "relaunch.h"
#include "role.h"
#include "run_sequence.h"
#include "run_state.h"
#include "session_end.h"
#include "settings_record_check.h"
#include "stale_directories.h"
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

int runSequence() {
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
    if (!isHostRun()) {
        sweepStaleDirectories(targetDirectory, imageTargetSpec());
        reachedRunStep(RunStep::swept);
    }
    // A bench program of the launcher's code has pointed the reader at data
    // of its own; a launcher image reads the data it carries.
    if (attachedDataPointer == nullptr) useLinkedAttachedData();
    int hostResult = walkAttachedData();
    if (isHostRun()) return hostResult;
    if (imageEntryIsExecutable()) return startApplicationExecutable();
    // A sibling of its own (the cache was in use and damaged) is removed at
    // the end, which takes a parent that outlives the application.
    if (imageKeepsCache() && startRunsFromCache()) return enterApplicationFromCache();
    return relaunchAndWait();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return runSequence();
}
