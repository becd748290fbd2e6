// The extraction cache of an image packed with --cache: a start keeps its
// extraction in a directory named by the image's content id and later
// starts run from it once it has been proven to hold exactly what the image
// carries. The directory is never written into after its publication, never
// removed by the start that uses it, nor by a start of another version while
// a start runs from it (the session's "cache-run" event says so). Its files
// are not held open for the run: the loader's own mapping protects what it
// has loaded, and anything else changed there is damage at the next start.
//
// Called only when the image's settings keep a cache (imageKeepsCache); a
// start of any other image never reaches this code.
#pragma once

// Before the first expansion, in both roles: reads the attached data's
// header and digest record and sets {CONTENT_ID}'s value from the data
// digest. Data without a digest record is the header message: a cache could
// not be named by its content.
void learnContentId();

// Launcher run, the table checked, targetDirectory the cache directory.
// True on a hit: the directory matches the table (every entry's size and
// content digest, nothing else in it), and the start runs from it; old
// versions beside it are removed. A start that finds the cache missing or
// damaged waits, bounded, for another start that fills it, and may then
// hit as well.
// False: this start fills the cache. targetDirectory is then a fresh
// sibling's name with a per-run part, which cleanupAllowed lets a stop
// remove; the caller extracts into it and calls publishExtraction.
bool runFromCache();

// Right after the sibling is created, within the same creation: notes the
// sibling as one that a failure of the fill removes (failed_fill.h), and
// writes the fill's mark beside it ("<sibling>.fill", paths/cache_marks.h), by which a later
// start tells the sibling as its product's and sees whether its start is
// gone. A mark that cannot be written (a full disk) leaves a sibling that
// only this start's own failure removes; a start killed between the two
// leaves an empty sibling that nothing removes and nothing meets again (its
// name holds the start's creation time).
void markFill();

// After the extraction into the sibling: renames a damaged cache away,
// publishes the sibling by renaming it to the cache's name, proves and holds
// it, and removes the damaged one when nothing holds it. A damaged cache that
// another start runs from is left to it: this start then runs from its own
// sibling, removed at its end like any start's directory.
void publishExtraction();

// After runFromCache (and publishExtraction on a miss): true when the start
// runs from the published cache, false when it runs from its own sibling,
// which must be removed at its end.
bool startRunsFromCache();

// Host run, in place of proveTargetDirectory: its launcher runs from the
// cache, or from its own sibling when it could not publish (the cache was in
// use or could not be set aside); the sibling, named by the launcher's
// process id, exists then. The same proof then decides whether either is
// what the image carries (a difference is the header message, exit code 2).
void proveHostRunDirectory();

// For the removal of old versions and the cache command: a start checks or
// runs from directory (its named events of the session are held).
bool cacheIsInUse(const wchar_t* directory);
