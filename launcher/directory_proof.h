// The host run's proof of its directory. A host run extracts nothing: it
// loads from the directory that its parent is taken to have extracted. That
// directory must hold exactly what the image carries before anything of it
// is loaded: the table's files, each of its size and, where the attached
// data carries digests, of its recorded content; no other file, no other
// directory, no reparse point.
#pragma once

// Host run, after checkFileTable and before the application DLL is loaded.
// Any difference is the header message, exit code 2. firstEntryPath is
// recorded anew in the directory proven: the load names the file proven.
// At most heldFileCapacity files are open at once, and none once the proof
// has ended: the proof finds damage and a directory that is not what the
// image carries, as it stands when proven. It does not keep a process that
// may write the directory from changing a file after its proof; only who
// may write the directory decides that (its place, the target spec's).
// An open that fails for want of the system's resources is reported with
// the system's error (fileNotOpenedForReading), not as a difference.
void proveTargetDirectory();

// The same proof, the host run's of a cache image.
void proveCacheDirectory();

// The same proof as a question, for a cache directory that may be damaged:
// true when the directory matches; false, with every file that it opened
// closed again, for any difference.
bool targetDirectoryMatchesTable();
