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

// After a proof of the contents: lists the cache and writes the record from
// what the listings show (through a file of its own, renamed over the old
// record). A record that cannot be written is no error: the next start
// proves the contents again.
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
