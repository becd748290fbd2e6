// Fatal reports: every failure that the launcher reports ends the process at
// once with one line, a message of launcher_messages.h. Messages without
// inserts go to standard output; those with a path, a template or a system
// error text go to standard error.
#pragma once

#include <stdint.h>

#include "launcher_messages.h"

// Writes message and a line feed to standard output (puts), then exit(2).
[[noreturn]] void fatalError(LauncherMessage message);

// Writes "<message> ([Error <code>] <system text>)" to standard error, the
// system text without its trailing CR/LF, or "<unknown>" when the system has
// none for errorCode; then exit(2). Pass GetLastError() taken right after the
// failed call.
[[noreturn]] void fatalSystemError(LauncherMessage message, uint32_t errorCode);

// Reports targetSpecNotExpandable with templateText, on standard error, then
// abort().
[[noreturn]] void fatalExpansionError(const wchar_t* templateText);

// Reports fileNotOpenedForWriting with path, on standard error, then exit(2).
[[noreturn]] void fatalOpenForWriting(const wchar_t* path);

// Reports message with its one insert (a value the user set), on standard
// error, then exit(2).
[[noreturn]] void fatalWithInsert(LauncherMessage message, const wchar_t* insert);

// Wide text as the narrow standard streams can carry it (the system's ANSI
// code page, a character that it lacks as '?'); valid until the next call.
const char* reportableText(const wchar_t* text);
