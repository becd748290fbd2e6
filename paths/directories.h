// Creation of the directories that the extraction writes into, and removal of
// whole trees through handles, links removed but never followed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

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
// Only path itself is resolved by name; everything below it is listed,
// opened and deleted through the handles of the levels above, so a level
// replaced by a link during the walk is never entered, and a link is deleted
// itself, never followed. A directory that is no longer the one its level
// listed is left alone (and the result is false). Every entry is tried even
// after one failed. Safe to run on two threads at once on the same tree.
bool removeDirectoryTree(const wchar_t* path);

// A name of the file system has at most 255 units.
const size_t listedNameCapacity = 256;

// One entry of a directory's listing, as the file system gave it.
struct ListedEntry {
    wchar_t name[listedNameCapacity];
    DWORD attributes;
    // 100 ns units since 1601, as a FILETIME counts them.
    uint64_t creationTime;
    // The file system's id of the entry; 0 or all ones where it gives none.
    int64_t fileId;
    // The content's last write (which a program can set back) and the
    // entry's last change of any kind (content, attributes, times, name;
    // Wine gives the Unix change time, which nothing sets back), in the
    // same units; the content's size in bytes.
    uint64_t lastWriteTime;
    uint64_t changeTime;
    uint64_t size;
};

enum ListingStep { listedEntry, listingEnded, listingFailed };

// Opens the directory at path for listing it and for work on its entries
// through its handle (the levels of path are followed, links included, as
// any path); null when it cannot be opened.
HANDLE openDirectoryForListing(const wchar_t* path);

// A listing read through a directory's handle many entries at a time, for a
// caller that works on each entry without listing anything else meanwhile
// (the sweep): one system call brings as many entries as the buffer holds.
// The caller's own state; start it with startListingBatch.
const size_t listingBatchBytes = 16384;
struct ListingBatch {
    alignas(8) unsigned char bytes[listingBatchBytes];
    // The offset of the next entry not yet given; listingBatchBytes when the
    // buffer holds none.
    size_t next;
    bool started;
};

inline void startListingBatch(ListingBatch& batch) {
    batch.next = listingBatchBytes;
    batch.started = false;
}

// The next entry of directory's listing, "." and ".." left out. The first
// call starts the listing afresh and restricts it, for good, to names that
// mask matches ("*" for any units, the rest literal, in the file system's
// letter case rules; null for every name).
ListingStep nextBatchedEntry(HANDLE directory, const wchar_t* mask, ListingBatch& batch, ListedEntry& entry);

// Opens entry, as the listing of parent gave it, relative to parent and never
// following a link, for renaming and removal; null unless what is there now
// is that entry and a directory, not a link.
HANDLE openListedDirectory(HANDLE parent, const ListedEntry& entry);

// Renames the directory open through opened (opened by openListedDirectory)
// to newName within parent, replacing nothing, and gives a handle to it
// under its new name in place of opened, which is closed; null, with opened
// left open, when the system refuses (a directory in use, a name taken or
// too long).
HANDLE renameWithinParent(HANDLE opened, HANDLE parent, const wchar_t* newName);

// Removes the tree below directory (opened by openListedDirectory) and then
// directory itself, as removeDirectoryTree does below its top, and closes
// directory; true when nothing is left of it.
bool removeOpenedDirectoryTree(HANDLE directory);
