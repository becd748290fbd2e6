// The executable's own path in its canonical forms, and the two steps that
// make two forms of one file's path compare equal: final path, short
// directory part.
#pragma once

#include <stddef.h>

// Capacity of the own-path caches: a WidePath and one unit more.
const size_t ownPathCapacity = 4097;

// The own path with its directory part in short form; resolved through the
// file system first when resolved is true. Cached per variant; empty when the
// module file name cannot be had.
const wchar_t* getOwnExecutablePath(bool resolved);

// The executable's file name exactly as the system reports it. Cached;
// aborts when the query fails.
const wchar_t* getOwnModuleFileName();

// Writes the executable's file name exactly as the system reports it (the
// form of getOwnModuleFileName, queried afresh) into destination, which holds
// capacity units; returns its length. 0, with the empty text written, when
// the query fails or the name does not fit with its terminator: a name cut
// short would be another path.
size_t writeOwnModuleFileName(wchar_t* destination, size_t capacity);

// path cut at its last backslash, in a process-wide buffer that every call
// overwrites. Aborts when path is longer than 4096 units.
const wchar_t* getContainingDirectory(const wchar_t* path);

// Replaces a file path by its final path through the file system, without
// the long-path prefixes. destination may be source. A source that cannot be
// opened (missing, a directory) comes back unchanged.
void resolveFinalPath(wchar_t* destination, const wchar_t* source, size_t capacity);

// Replaces the directory part of path by its short form, in place; the last
// component stays as it is.
void shortenDirectoryPart(wchar_t* path, size_t capacity);
