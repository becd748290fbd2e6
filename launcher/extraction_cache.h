// The extraction cache of an image packed with --cache: a start keeps its
// extraction in a directory named by the image's content id and later
// starts run from it once it has been proven to hold exactly what the image
// carries. The directory is never written into after its publication, never
// removed by the start that uses it, and held, file by file, against
// writing and deletion while its start runs.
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
// content digest, nothing else in it), its files stay open without write or
// delete sharing until the process ends, and the start runs from it; old
// versions beside it are removed. A start that finds the cache missing or
// damaged waits, bounded, for another start that fills it, and may then
// hit as well.
// False: this start fills the cache. targetDirectory is then a fresh
// sibling's name with a per-run part, which cleanupAllowed lets a stop
// remove; the caller extracts into it and calls publishExtraction.
bool runFromCache();

// After the extraction into the sibling: renames a damaged cache away,
// publishes the sibling by renaming it to the cache's name, proves and holds
// it, and removes the damaged one when nothing holds it. A damaged cache that
// another start runs from is left to it: this start then runs from its own
// sibling, removed at its end like any start's directory.
void publishExtraction();

// Host run, in place of proveTargetDirectory: its launcher runs from the
// cache, or from its own sibling when it could not publish (the cache was in
// use or could not be set aside); the sibling, named by the launcher's
// process id, exists then. The same proof then decides whether either is
// what the image carries (a difference is the header message, exit code 2).
void proveHostRunDirectory();
