// The marks by which a start knows a directory beside its cache as one that
// a start of its own product made: the cache's listing record
// ("<cache>.listing", launcher/cache_listing.h) begins with one, and a fill
// writes one beside its per-run sibling ("<sibling>.fill") before it creates
// the sibling. Removal goes by these marks alone, never by the shape of a
// directory's name: a folder without a mark, or with another product's, is
// never touched.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "image_settings_record.h"

const char cacheMarkMagic[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', 'c'};
const char fillMarkMagic[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', 'f'};

// The names beside a directory that carry its mark.
const wchar_t cacheRecordSuffix[] = L".listing";
const wchar_t fillMarkSuffix[] = L".fill";

// record := "<directory>.listing", the cache record of directory (capacity
// widePathCapacity units); false, with record empty, when it would not fit.
bool composeCacheRecordPath(wchar_t* record, const wchar_t* directory);

// The head of a mark file. A fill names the start that fills (its process id
// and its creation time, which together name one process for good: the
// system gives an id again once its process is gone); a cache record leaves
// both 0.
struct DirectoryMark {
    char magic[8];
    uint64_t ownerId;
    uint64_t ownerStart;
    wchar_t product[settingsProductNameCapacity];
};

// A mark of this image's product with magic (the rest of the array zero).
void composeDirectoryMark(DirectoryMark& mark, const char* magic, uint64_t ownerId, uint64_t ownerStart);

// Reads the head of the file at path, never following a link; true when it
// is a mark with magic (its product NUL-terminated).
bool readDirectoryMark(const wchar_t* path, const char* magic, DirectoryMark& mark);

// The same, and the mark names this image's product exactly.
bool readOwnProductMark(const wchar_t* path, const char* magic, DirectoryMark& mark);

// The creation time of process id (FILETIME units); false when it cannot be
// read (no such process, no access).
bool processStartTime(unsigned long id, uint64_t& start);

// True only when the process a fill mark names is shown to be gone: no
// process of that id, one that has ended, or one that started at another
// time (the id was given again; a mark without a time cannot show that). One
// that cannot be opened for another reason counts as alive.
bool fillOwnerIsGone(const DirectoryMark& mark);
