// The cache's listing record: what a start that proved the cache's contents
// saw in the listings of its folders (for every table entry its size, last
// write time, change time and file id), kept beside the cache
// ("<cache>.listing") and protected by a digest. A later start compares the
// listings with the record instead of reading every file: one listing per
// folder, no open per file.
//
// Launcher run of a cache image only, targetDirectory the cache directory,
// the table checked and its cursor at the table's start.
#pragma once

#include <stdint.h>

#include "cache_marks.h"

// True when the record is there, its digest and its data digest (the
// image's) match, and it covers the table; then cacheMatchesRecord decides.
// False when there is none to trust (never written, damaged, another
// image's, a table too large to record): the start proves the contents
// instead and then writes the record anew.
bool loadCacheRecord();

// The listings against the loaded record: every table entry listed as a
// file of its recorded size, times and file id; no other file, no empty or
// extra folder, no reparse point anywhere. Opens no file.
bool cacheMatchesRecord();

// Before a proof of the contents: lists the cache for the record. Listed
// first, the record holds what the proof then found sound: a file changed
// after its proof has other times or another id than the record says, and
// the next start finds the damage.
void listCacheForRecord();

// After that proof has passed: writes the record from what the listings
// showed (through a file of its own, renamed over the old record). A record
// that cannot be written, or a cache that the listing could not cover, is
// no error: the next start proves the contents again.
void writeCacheRecord();

// Before a fill is published: the record of the cache directory that it
// replaces goes, so that no start compares the new files with it.
void removeCacheRecord(const wchar_t* cache);

// What a record says of its cache, for the listing of caches: its mark, the
// number of files and their bytes.
struct CacheRecordSummary {
    DirectoryMark mark;
    uint64_t files;
    uint64_t bytes;
};

// Reads the record at recordPath (of any image); true when it is whole and
// matches its digest.
bool summarizeCacheRecord(const wchar_t* recordPath, CacheRecordSummary& summary);
