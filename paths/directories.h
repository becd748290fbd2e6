// Creation of the directories that the extraction writes into, and removal of
// whole trees, links removed but never followed.
#pragma once

// Creates directory unless it is known to exist; true when it exists or
// counts as existing (a bare drive, the home folder, something of that name).
bool ensureDirectory(const wchar_t* directory);

// Makes sure directory exists, creating missing ancestors when it cannot be
// created at once. Reports nothing: a directory still missing shows up when
// the caller creates a file in it.
void createDirectoryChain(const wchar_t* directory);

// Deletes the file, link or tree at path; true when nothing is left there.
// Every entry is tried even after one failed. Safe to run on two threads at
// once on the same tree.
bool removeDirectoryTree(const wchar_t* path);
