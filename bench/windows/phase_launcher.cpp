// Bench only: a launcher that notes the time of each phase of a start, so
// that the bench can say where a start to the application's entry goes. It
// runs the launcher's own run sequence (runSequence, run_sequence.h) and,
// behind the steps it is told of, appends a line "PHASE MICROSECONDS" (Unix
// time, so that the bench can set them against the moment it started the
// process) to the file that TARQEN_BENCH_PHASES names. The attached data is
// mapped from the file that TARQEN_BENCH_ATTACHED names; the child, a host
// run of this program, inherits both. The application (bench_app.dll) notes
// its entry too.
//
// The phases of a launcher run: "entry" (the process has started), "sweep",
// "data digest" (header, digest record, data digest, the decoder set up),
// "table" (the table's names and the frame map), "target directory",
// "files created" (noticed by a watcher thread when the table's last file
// exists: the workers decode only after every file exists; the sequential
// walk creates each file as it decodes), "decoded" (the extraction's end,
// every file closed), "relaunch" (the decoder released, the child about to
// be created). Of a host run: "host entry", "host table", "proof" (the
// directory proven), then the application's "application entry".
//
// With TARQEN_BENCH_REPLAY set, the start goes as far as its fresh target
// directory and there replays the parallel extraction's creation: the
// directory try of every file and every file, as createEntryFile makes them,
// the two timed apart; it prints "directories MICROSECONDS files
// MICROSECONDS", removes the directory and ends.
//
// A program of its own, so that the launcher's code stays as it is.
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "attached_data.h"
#include "directories.h"
#include "extraction.h"
#include "fatal.h"
#include "mapped_attached_data.h"
#include "run_sequence.h"
#include "run_state.h"

// Written by wmain before the sequence starts; read by the observer on the
// main flow and by the watcher.
static wchar_t phaseFile[4096];
static long long entered;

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

// The full path of the table's last entry, once the table is checked.
static WidePath lastEntryPath;
// Set by the main flow before the watcher starts and cleared once the
// extraction has ended; the watcher reads it.
static volatile LONG watching;
// Set by the watcher once it has noted "files created"; the main flow reads
// it after the watcher has ended.
static volatile LONG lastFileSeen;
// The watcher, started by the main flow once the target directory exists
// and waited for by it at the extraction's end.
static HANDLE watcher;

// The table walked as the extraction walks it, the cursor put back where the
// checked table leaves it.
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

static void startWatcher() {
    watching = 1;
    watcher = CreateThread(nullptr, 0, watchForLastFile, nullptr, 0, nullptr);
}

// The extraction's end: the watcher stopped, and a watcher that never saw
// the last file (it may be late to a file made last) puts the creation's
// end at the extraction's.
static void stopWatcher() {
    long long decoded = unixMicroseconds();
    watching = 0;
    if (watcher != nullptr) {
        WaitForSingleObject(watcher, 60000);
        CloseHandle(watcher);
    }
    if (!lastFileSeen) notePhaseAt("files created", decoded);
    notePhaseAt("decoded", decoded);
}

// The phase that ends at each step of the sequence, noted behind it.
static void notePhaseOfStep(RunStep step) {
    // The process's start, named once the role is known: the sequence's
    // first step comes after the role decision.
    static bool enteredNoted;
    if (!enteredNoted) {
        notePhaseAt(isHostRun() ? "host entry" : "entry", entered);
        enteredNoted = true;
    }
    switch (step) {
    case RunStep::swept: notePhase("sweep"); break;
    case RunStep::dataChecked:
        if (!isHostRun()) notePhase("data digest");
        break;
    case RunStep::tableChecked:
        if (isHostRun()) notePhase("host table");
        else findLastEntryPath();
        break;
    case RunStep::framesMapped: notePhase("table"); break;
    case RunStep::targetDirectoryMade:
        notePhase("target directory");
        startWatcher();
        break;
    case RunStep::extracted: stopWatcher(); break;
    case RunStep::directoryProven: notePhase("proof"); break;
    case RunStep::decoderReleased: notePhase("relaunch"); break;
    }
}

// The creation of the parallel extraction again, into the fresh target
// directory, its two halves timed apart; then the directory goes and the
// process ends (through exit, as a launcher's own end: the session window's
// end at exit still runs).
static void replayCreation(RunStep step) {
    if (step != RunStep::targetDirectoryMade) return;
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
    fflush(stdout);
    removeDirectoryTree(targetDirectory);
    exit(0);
}

int wmain(int, wchar_t**) {
    entered = unixMicroseconds();
    DWORD length = GetEnvironmentVariableW(L"TARQEN_BENCH_PHASES", phaseFile, 4096);
    if (length >= 4096) phaseFile[0] = L'\0';
    if (!mapAttachedData()) {
        fprintf(stderr, "bench_phase_launcher: TARQEN_BENCH_ATTACHED names no attached data file\n");
        return 1;
    }
    bool replay = GetEnvironmentVariableW(L"TARQEN_BENCH_REPLAY", nullptr, 0) > 0;
    runStepObserver = replay ? replayCreation : notePhaseOfStep;
    return runSequence();
}
