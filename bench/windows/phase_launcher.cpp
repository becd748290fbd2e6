// Bench only: a launcher that notes the time of each phase of a start, so
// that the bench can say where a start to the application's entry goes. It
// runs the launcher's own steps in the launcher's order (entry.cpp's run
// sequence) with the launcher's code, and between them appends a line
// "PHASE MICROSECONDS" (Unix time, so that the bench can set them against
// the moment it started the process) to the file that TARQEN_BENCH_PHASES
// names. The attached data is mapped from the file that
// TARQEN_BENCH_ATTACHED names; the child, a host run of this program,
// inherits both. The application (bench_app.dll) notes its entry too.
//
// The phases of a launcher run: "entry" (the process has started), "sweep",
// "data digest" (header, digest record, data digest), "table" (the table's
// names and the frame map), "target directory", "files created" (noticed
// by a watcher thread when the table's last file exists: the workers decode
// only after every file exists), "decoded" (the extraction's end, every file
// closed), "relaunch" (the child is about to be created). A stream of one
// frame goes the launcher's sequential walk, its files created as it decodes. Of a host run:
// "host entry", "host table", "proof" (the directory proven), then the
// application's "application entry".
//
// With TARQEN_BENCH_REPLAY set, it only replays the parallel extraction's
// creation into a fresh target: the directory try of every file and every
// file, as createEntryFile makes them, the two timed apart, and prints
// "directories MICROSECONDS files MICROSECONDS".
//
// A program of its own, so that the launcher's code stays as it is.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "console_control.h"
#include "directories.h"
#include "directory_proof.h"
#include "extraction.h"
#include "fatal.h"
#include "fresh_directory.h"
#include "host_run.h"
#include "image_settings.h"
#include "mapped_attached_data.h"
#include "parallel_extraction.h"
#include "relaunch.h"
#include "role.h"
#include "run_sequence.h"
#include "run_state.h"
#include "session_end.h"
#include "stale_directories.h"
#include "stop.h"
#include "table_check.h"

static wchar_t phaseFile[4096];

static long long unixMicroseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks since 1601.
    return static_cast<long long>((ticks - 116444736000000000ULL) / 10);
}

// One line per phase, appended at once, so that a process that is ended
// (the launcher, by the application at its entry) has written all its own.
static void notePhaseAt(const char* phase, long long now) {
    char line[128];
    int length = snprintf(line, sizeof line, "%s %lld\n", phase, now);
    HANDLE file = CreateFileW(phaseFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

static void notePhase(const char* phase) {
    notePhaseAt(phase, unixMicroseconds());
}

static bool mapAttachedData() {
    wchar_t path[4096];
    DWORD length = GetEnvironmentVariableW(L"TARQEN_BENCH_ATTACHED", path, 4096);
    return length > 0 && length < 4096 && mapAttachedDataFile(path);
}

// The full path of the table's last entry, once checkFileTable has passed.
static WidePath lastEntryPath;
// Set by the main flow before the watcher starts and cleared once the
// extraction has ended; the watcher reads it.
static volatile LONG watching;
// Set by the watcher once it has noted "files created"; the main flow reads
// it after the watcher has ended.
static volatile LONG lastFileSeen;

static void findLastEntryPath() {
    payloadReader.tableCursor = payloadReader.tableStart;
    for (;;) {
        PayloadEntry entry = readNextEntry();
        if (entry.flags & entryFlagLastEntry) {
            composeEntryPath(entry);
            wcscpy(lastEntryPath, currentEntryPath);
            break;
        }
    }
    payloadReader.tableCursor = payloadReader.tableStart;
}

// Spins (no sleep: a sleep's granularity would be the figure) until the
// last file exists or the extraction has ended; at most 60 s.
static DWORD WINAPI watchForLastFile(LPVOID) {
    ULONGLONG until = GetTickCount64() + 60000;
    while (watching && GetTickCount64() < until) {
        if (GetFileAttributesW(lastEntryPath) != INVALID_FILE_ATTRIBUTES) {
            notePhase("files created");
            lastFileSeen = 1;
            return 0;
        }
    }
    return 0;
}

// As entry.cpp creates a launcher run's fresh target directory.
static void createTargetDirectory() {
    beginCreation();
    bool fresh = createFreshDirectory(targetDirectory);
    endCreation();
    if (!fresh) fatalOpenForWriting(firstEntryPath);
    if (!rememberHomeFolder()) fatalExpansionError(L"{HOME}");
}

static int launcherRun() {
    resetCoordinationVariables();
    computeTargetDirectory();
    registerConsoleControlHandler();
    startSessionEndWindow();
    sweepStaleDirectories(targetDirectory, imageTargetSpec());
    notePhase("sweep");
    validatePayloadHeader();
    locateDigestRecord();
    verifyAttachedDataDigest();
    InterlockedExchange(&cleanupAllowed, 1);
    setUpDecoder();
    notePhase("data digest");
    checkFileTable();
    bool parallel = mapParallelExtraction();
    findLastEntryPath();
    // One frame: the launcher's own walk, whose target directory and
    // extraction are noted as one ("files created" and "decoded" come
    // together at its end); its table check runs once more in it, which
    // the "table" phase shows to take about a millisecond.
    notePhase("table");
    if (parallel) createTargetDirectory();
    notePhase("target directory");
    watching = 1;
    HANDLE watcher = CreateThread(nullptr, 0, watchForLastFile, nullptr, 0, nullptr);
    if (parallel) extractInParallel();
    else walkFileTable();
    long long decoded = unixMicroseconds();
    watching = 0;
    if (watcher != nullptr) {
        WaitForSingleObject(watcher, 60000);
        CloseHandle(watcher);
    }
    // A watcher that never saw the last file (the sequential walk creates
    // it last, the watcher may be late) puts the creation's end at the
    // extraction's.
    if (!lastFileSeen) notePhaseAt("files created", decoded);
    notePhaseAt("decoded", decoded);
    releaseDecoder();
    notePhase("relaunch");
    return relaunchAndWait();
}

static int hostRun() {
    computeTargetDirectory();
    validatePayloadHeader();
    locateDigestRecord();
    InterlockedExchange(&cleanupAllowed, 1);
    setUpDecoder();
    checkFileTable();
    notePhase("host table");
    proveTargetDirectory();
    notePhase("proof");
    return enterApplicationDll();
}

// The creation of the parallel extraction again, its two halves timed apart.
static int replayCreation() {
    resetCoordinationVariables();
    computeTargetDirectory();
    validatePayloadHeader();
    locateDigestRecord();
    setUpDecoder();
    checkFileTable();
    createTargetDirectory();
    LARGE_INTEGER frequency, mark, done;
    QueryPerformanceFrequency(&frequency);
    double directories = 0, files = 0;
    payloadReader.tableCursor = payloadReader.tableStart;
    static WidePath directory;
    for (;;) {
        PayloadEntry entry = readNextEntry();
        composeEntryPath(entry);
        wcscpy(directory, currentEntryPath);
        *wcsrchr(directory, L'\\') = L'\0';
        QueryPerformanceCounter(&mark);
        createDirectoryChain(directory);
        QueryPerformanceCounter(&done);
        directories += static_cast<double>(done.QuadPart - mark.QuadPart);
        HANDLE file = CreateFileW(currentEntryPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) fatalOpenForWriting(currentEntryPath);
        CloseHandle(file);
        QueryPerformanceCounter(&mark);
        files += static_cast<double>(mark.QuadPart - done.QuadPart);
        if (entry.flags & entryFlagLastEntry) break;
    }
    printf("directories %.0f files %.0f\n", 1e6 * directories / frequency.QuadPart, 1e6 * files / frequency.QuadPart);
    removeDirectoryTree(targetDirectory);
    return 0;
}

int wmain(int, wchar_t**) {
    long long entered = unixMicroseconds();
    DWORD length = GetEnvironmentVariableW(L"TARQEN_BENCH_PHASES", phaseFile, 4096);
    if (length >= 4096) phaseFile[0] = L'\0';
    _set_error_mode(_OUT_TO_STDERR);
    restrictDllSearch();
    argumentCount = __argc;
    argumentVector = __wargv;
    if (!mapAttachedData()) {
        fprintf(stderr, "bench_phase_launcher: TARQEN_BENCH_ATTACHED names no attached data file\n");
        return 1;
    }
    if (GetEnvironmentVariableW(L"TARQEN_BENCH_REPLAY", nullptr, 0) > 0) return replayCreation();
    decideRole();
    notePhaseAt(isHostRun() ? "host entry" : "entry", entered);
    return isHostRun() ? hostRun() : launcherRun();
}
