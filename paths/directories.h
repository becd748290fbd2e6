// Creation of the directories that the extraction writes into, and removal of
// whole trees, links removed but never followed.
#pragma once

// The template whose expansion is the user's home folder, the first of the
// directories that count as existing.
extern const wchar_t homeFolderSpec[];

// Remembers the home folder as the first directory that counts as existing,
// once; false, with nothing remembered, when homeFolderSpec cannot be
// expanded. A launcher run calls it before it creates any directory and
// reports the failure itself.
bool rememberHomeFolder();

// Creates directory unless it is known to exist; true when it exists or
// counts as existing (a bare drive, the home folder, something of that name);
// false, with nothing created, when the home folder cannot be determined.
bool ensureDirectory(const wchar_t* directory);

// Makes sure directory exists, creating missing ancestors when it cannot be
// created at once. Reports nothing: a directory still missing shows up when
// the caller creates a file in it.
void createDirectoryChain(const wchar_t* directory);

// Deletes the file, link or tree at path; true when nothing is left there.
// Every entry is tried even after one failed. Safe to run on two threads at
// once on the same tree.
bool removeDirectoryTree(const wchar_t* path);
