#include "fatal.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "failed_fill.h"
#include "stop.h"

const int reportedFailureExitCode = 2;

// Room for a WidePath's 4095 units at two bytes each in a double-byte code
// page, and for any system text.
const int reportTextCapacity = 16384;

// Wide text as the narrow standard streams can carry it: in the system's
// ANSI code page, every character that the page lacks written as '?'. The C
// runtime's own %ls conversion stops at the first such character and leaves
// the report without the rest of its line. Text beyond the buffer is cut.
// With the system-wide UTF-8 code page the flag and the default character
// are not allowed (the call fails); the conversion then goes without them.
const char* reportableText(const wchar_t* text) {
    static char narrow[reportTextCapacity];
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, reportTextCapacity, "?",
                                     nullptr);
    if (length == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        length = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, reportTextCapacity, nullptr, nullptr);
    }
    if (length == 0) narrow[reportTextCapacity - 1] = '\0';
    return narrow;
}

// The report is out before a failed fill's removal, which may take its
// tries; then the process ends.
[[noreturn]] static void endFailedRun() {
    fflush(stdout);
    fflush(stderr);
    removeFailedFill();
    exit(reportedFailureExitCode);
}

// A failure met after a stop (a file the stop routine removed, say) is no
// failure of the run: the stop ends it, with nothing reported.
static void giveWayToStop() {
    if (stopWasRequested()) awaitEndOfStop();
}

void fatalError(LauncherMessage message) {
    giveWayToStop();
    puts(launcherMessageText(message));
    endFailedRun();
}

// The system's texts end in CR LF; the report's own format supplies the one
// line feed, so every trailing CR and LF goes, and nothing else.
static void trimLineEnds(wchar_t* text) {
    size_t length = wcslen(text);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
        text[--length] = L'\0';
    }
}

void fatalSystemError(LauncherMessage message, uint32_t errorCode) {
    giveWayToStop();
    const char* text = launcherMessageText(message);
    // Allocated by the system and never released: the process ends right after.
    wchar_t* systemErrorText = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&systemErrorText), 0, nullptr);
    if (length == 0 || systemErrorText == nullptr) {
        fprintf(stderr, "%s ([Error %lu] <unknown>)\n", text, static_cast<unsigned long>(errorCode));
    } else {
        trimLineEnds(systemErrorText);
        fprintf(stderr, "%s ([Error %lu] %s)\n", text, static_cast<unsigned long>(errorCode),
                reportableText(systemErrorText));
    }
    endFailedRun();
}

// A message with its one insert, written to standard error in one call: the
// line reaches the stream whole even if another thread writes there too.
static void reportWithInsert(LauncherMessage message, const wchar_t* insert) {
    static char line[reportTextCapacity + 128];
    snprintf(line, sizeof line, launcherMessageText(message), reportableText(insert));
    fprintf(stderr, "%s\n", line);
}

void fatalExpansionError(const wchar_t* templateText) {
    giveWayToStop();
    reportWithInsert(targetSpecNotExpandable, templateText);
    abort();
}

void fatalOpenForWriting(const wchar_t* path) {
    fatalWithInsert(fileNotOpenedForWriting, path);
}

void fatalWithInsert(LauncherMessage message, const wchar_t* insert) {
    giveWayToStop();
    reportWithInsert(message, insert);
    endFailedRun();
}
