// The removal of what other versions and earlier starts left beside a cache
// directory: caches of other content (an update leaves the old version's),
// the per-run siblings of starts that were killed while they extracted, and
// damaged caches that could not be removed when they were set aside.
#pragma once

// The cache directory's shape is the last level of targetSpec: its literal
// text, {PRODUCT} as built, a version placeholder as any text without '~'
// or a separator, and {CONTENT_ID} as 16 lower-case hex digits.
//
// Looks in the parent of cacheDirectory (absolute; the cache of this start,
// published or proven) for directories of that shape other than it, and
// removes those that no start uses (inUse, called with the directory's
// path); and for "<shape>~<process id>" and "<shape>~<process id>d" left by
// a start, removed once no process of that id lives. At most
// oldCacheRemovalLimit removals and sweepEntryLimit entries looked at per
// call; the removal never follows a link. Reports nothing.
void removeOldCaches(const wchar_t* cacheDirectory, const wchar_t* targetSpec, bool (*inUse)(const wchar_t* path));

const unsigned oldCacheRemovalLimit = 16;

// The listing record of a cache lies beside it, named as the cache with this
// behind (launcher/cache_listing.h); it goes with its cache.
const wchar_t cacheRecordSuffix[] = L".listing";
