// The extraction cache of an image built with --cache: a start keeps its
// extraction in a directory named by the image's content id and later
// starts run from it once it has been proven to hold exactly what the image
// carries. The directory is never written into after its publication, never
// removed by the start that uses it, and held, file by file, against
// writing and deletion while its start runs.
#pragma once

// True when the image keeps its extraction: its target spec names
// {CONTENT_ID}, which the packer allows only with --cache and requires
// there.
bool keepsExtractionCache();

// Before the first expansion, in both roles of a cache image: reads the
// attached data's header and digest record and sets {CONTENT_ID}'s value
// from the data digest. Data without a digest record is the header message:
// a cache could not be named by its content.
void learnContentId();

// Launcher run of a cache image, in place of the extraction, the table
// checked, targetDirectory the cache directory:
// - hit: the directory matches the table (every entry's size and content
//   digest, nothing else in it) and its files stay open without write or
//   delete sharing until the process ends;
// - miss or damage: one start at a time (the others wait, bounded, then
//   check what it published) extracts into a fresh sibling with a per-run
//   name, renames a damaged cache away, publishes the sibling by renaming it
//   to the cache's name, proves and holds it, and removes the damaged one
//   when nothing holds it;
// - a damaged cache that another start uses is left to it: this start runs
//   from its own sibling, removed at its end like any start's directory.
// On return targetDirectory is the directory that the child runs from, and
// cleanupAllowed is set exactly when that is the start's own sibling.
void useExtractionCache();

// Host run of a cache image, before its proof: its launcher runs from the
// cache, or from its own sibling when it could not publish (the cache was
// in use or could not be set aside); the sibling, named by the launcher's
// process id, exists then. The proof decides whether either is what the
// image carries.
void chooseHostRunDirectory();
