#include "fatal.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

const int reportedFailureExitCode = 2;

void fatalError(const char* message) {
    puts(message);
    exit(reportedFailureExitCode);
}

// The system's texts end in CR LF; the report's own format supplies the one
// line feed, so every trailing CR and LF goes, and nothing else.
static void trimLineEnds(wchar_t* text) {
    size_t length = wcslen(text);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
        text[--length] = L'\0';
    }
}

void fatalSystemError(const char* message, uint32_t errorCode) {
    // Allocated by the system and never released: the process ends right after.
    wchar_t* systemErrorText = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&systemErrorText), 0, nullptr);
    if (length == 0 || systemErrorText == nullptr) {
        fprintf(stderr, "%s ([Error %lu] <unknown>)\n", message, static_cast<unsigned long>(errorCode));
    } else {
        trimLineEnds(systemErrorText);
        fprintf(stderr, "%s ([Error %lu] %ls)\n", message, static_cast<unsigned long>(errorCode),
                systemErrorText);
    }
    exit(reportedFailureExitCode);
}

void fatalExpansionError(const wchar_t* templateText) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", templateText);
    abort();
}

void fatalOpenForWriting(const wchar_t* path) {
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
    exit(reportedFailureExitCode);
}
