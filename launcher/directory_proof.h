// The host run's proof of its directory. A host run extracts nothing: it
// loads from the directory that its parent is taken to have extracted. That
// directory must hold exactly what the image carries before anything of it
// is loaded: the table's files, each of its size and, where the attached
// data carries digests, of its recorded content; no other file, no other
// directory, no reparse point.
#pragma once

// Host run, after checkFileTable (the table walked whole, firstEntryPath
// recorded) and before the application DLL is loaded. Any difference is the
// header message, exit code 2. The files proven stay open, shared for
// reading only, until releaseProvenFiles: while they are open nobody can
// write, replace or delete them, so the load reads what was proven.
void proveTargetDirectory();

// The same proof, the host run's of a cache image.
void proveCacheDirectory();

// The same proof as a question, for a cache directory that may be damaged:
// true when the directory matches; false, with every file that it opened
// closed again, for any difference.
bool targetDirectoryMatchesTable();

// After the application DLL and its dependencies have been loaded (or the
// application EXE started), and whenever a proof failed: closes the files
// that the proof left open. Nothing to do when no proof was made.
void releaseProvenFiles();
