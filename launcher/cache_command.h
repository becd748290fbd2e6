// The user's management of the extraction caches: TARQEN_CACHE set in the
// environment of a start asks it to list or remove caches instead of running
// the application. The command goes with the executable, wherever it has
// been copied, and knows what only the image knows: its product, its target
// spec, the override of the extraction base and its elevation.
//
//   list        this product's caches beside this image's cache directory
//   remove      the same, each removed with its record unless a start uses
//               it, and what failed or killed fills of the product left
//   list-all    every tarqen cache, whatever its product, in the folders
//               directly below the one that holds this product's folder:
//               with the default target spec (or the override of the
//               extraction base) that is every image of the user that keeps
//               its caches there
//   remove-all  the same, removed
//
// A cache is known by its listing record's mark (paths/cache_marks.h), never
// by its name. Launcher run only; the application does not run.
#pragma once

// True when TARQEN_CACHE is set; a value that is none of the four is the
// cacheCommandUnknown message (exit code 2).
bool cacheCommandRequested();

// After the target directory is computed: runs the command, one line per
// cache on standard output, and gives the start's exit code: 0, or 1 when a
// removal left a cache (in use, or a file that could not be deleted).
int runCacheCommand();
