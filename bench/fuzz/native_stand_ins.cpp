// Native stand-ins for what the reader, the extraction and the walk of the
// attached data call outside themselves: the fatal reports, the bounded
// copy, the directories, the creation marks of the stop, the file calls, and
// the steps of the host run, the cache and the parallel extraction, which
// the stand-in image (no cache, no workers) never reaches.
// The reports check their contract (every message the launcher may give) and
// then end the iteration.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "directories.h"
#include "directory_proof.h"
#include "extraction_cache.h"
#include "environment.h"
#include "fatal.h"
#include "fresh_directory.h"
#include "host_run.h"
#include "image_settings.h"
#include "native_stand_ins.h"
#include "parallel_extraction.h"
#include "run_state.h"
#include "stop.h"
#include "wide_path.h"

jmp_buf iterationEnd;

// The target points the reader at each input: the record carries no
// attached data, so nothing is ever read at the stand-in image base.
extern "C" {
extern const ImageSettingsRecord imageSettingsRecord = {
    {settingsRecordSignature[0], settingsRecordSignature[1], settingsRecordSignature[2], settingsRecordSignature[3],
     settingsRecordSignature[4], settingsRecordSignature[5], settingsRecordSignature[6], settingsRecordSignature[7]},
    sizeof(ImageSettingsRecord), 0, 0, 0, 0, {}, {}, {},
};
extern const unsigned char __ImageBase[] = {0};
}

// No stop ever comes during an iteration: the extraction's guard around
// each creation finds none.
bool stopWasRequested() {
    return false;
}
void beginCreation() {}
void endCreation() {}
void awaitEndOfStop() {
    abort();
}

// The messages that the reader and the extraction may end with.
static const LauncherMessage knownMessages[] = {
    attachedDataHeaderNotFound,
    memoryNotAllocated,
    attachedDataNotDecodable,
    fileNotUnpacked,
};

static void checkKnown(LauncherMessage message) {
    for (LauncherMessage known : knownMessages)
        if (message == known) return;
    fprintf(stderr, "unexpected report: %s\n", launcherMessageText(message));
    abort();
}

void fatalError(LauncherMessage message) {
    checkKnown(message);
    longjmp(iterationEnd, static_cast<int>(IterationEnd::reported));
}

void fatalSystemError(LauncherMessage message, uint32_t) {
    checkKnown(message);
    longjmp(iterationEnd, static_cast<int>(IterationEnd::reported));
}

void fatalExpansionError(const wchar_t*) {
    fprintf(stderr, "unexpected expansion report\n");
    abort();
}

void fatalWithInsert(LauncherMessage, const wchar_t*) {
    fprintf(stderr, "unexpected report with an insert\n");
    abort();
}

void fatalOpenForWriting(const wchar_t*) {
    longjmp(iterationEnd, static_cast<int>(IterationEnd::reported));
}

void stopOnExceededBound() {
    longjmp(iterationEnd, static_cast<int>(IterationEnd::bound));
}

void copyWideBounded(wchar_t* dest, const wchar_t* src, size_t capacity) {
    size_t length = wcslen(src);
    if (length + 1 > capacity) stopOnExceededBound();
    memcpy(dest, src, (length + 1) * sizeof(wchar_t));
}

void createDirectoryChain(const wchar_t* directory) {
    if (wcslen(directory) >= widePathCapacity) abort();
}

// The target directory is fresh; nothing is made.
bool createFreshDirectory(const wchar_t* directory, FreshDirectoryRefusal*) {
    if (wcslen(directory) >= widePathCapacity) abort();
    return true;
}

const wchar_t homeFolderSpec[] = L"{HOME}";
bool rememberHomeFolder() {
    return true;
}

// The stand-in record names no workers: the sequential walk follows.
bool mapParallelExtraction() {
    return false;
}

// Never reached: no host run (no parent marker), no cache, no workers.
void extractInParallel() {
    abort();
}
void proveTargetDirectory() {
    abort();
}
void proveHostRunDirectory() {
    abort();
}
int enterApplicationDll() {
    abort();
}
bool runFromCache() {
    abort();
}
void publishExtraction() {
    abort();
}
void markFill() {
    abort();
}

static int openFiles;

HANDLE CreateFileW(const wchar_t* path, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    if (wcslen(path) >= widePathCapacity) abort();
    // One file at a time, as the extraction promises.
    if (openFiles++ != 0) abort();
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x100));
}

BOOL WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, void*) {
    if (file != reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x100)) || count > 32768) abort();
    // Reads every byte, so the sanitizers see a piece that is not all valid.
    volatile unsigned char sink = 0;
    for (DWORD i = 0; i < count; ++i) sink ^= static_cast<const unsigned char*>(bytes)[i];
    *written = count;
    return 1;
}

BOOL CloseHandle(HANDLE) {
    --openFiles;
    return 1;
}

static DWORD lastError;
void SetLastError(DWORD error) {
    lastError = error;
}
DWORD GetLastError() {
    return lastError;
}

void resetNativeState() {
    openFiles = 0;
}
