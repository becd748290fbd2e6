// The removal of what other versions and earlier starts of this product left
// beside a cache directory: caches of other content (an update leaves the old
// version's), the per-run siblings of fills whose start is gone (killed, or
// ended by a failure that could not remove them), and damaged caches that
// could not be removed when they were set aside. Each is known by its mark
// (cache_marks.h), never by its name's shape.
#pragma once

// Looks in the parent of cacheDirectory (absolute; the cache of this start)
// for marks of this image's product: with otherVersions, each cache record
// "<directory>.listing" other than cacheDirectory's, whose directory no
// start uses (inUse, called with the directory's path), goes with its
// directory; always, each fill mark "<sibling>.fill" whose start is gone
// goes with "<sibling>" and "<sibling>d". A mark stays until its directories
// are gone. At most oldCacheRemovalLimit removals and sweepEntryLimit
// entries looked at per call; the removal never follows a link. Reports
// nothing.
void removeOldCaches(const wchar_t* cacheDirectory, bool otherVersions, bool (*inUse)(const wchar_t* path));

const unsigned oldCacheRemovalLimit = 16;

// Removes the cache at directory, then its record once nothing is left of
// it; true when both are gone. Never follows a link.
bool removeCacheWithRecord(const wchar_t* directory);
