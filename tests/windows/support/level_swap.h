// A removal that meets a level of its tree replaced by a link while it is
// inside the tree: the level is moved away and a link to an outside folder
// holding the same names is put in its place, between two of the files that
// the removal deletes. The removal runs in a process of its own (a launcher,
// or a test program's child), which is frozen for the swap, so the swap
// falls between two of its deletions whatever the machine's load. Shared by
// the tests of the removal, of the end of a run and of the sweep.
#pragma once

#include <string>
#include <vector>

// Which level is replaced, seen from the walk at the moment of the swap.
enum class SwappedLevel {
    beingEmptied,  // the directory whose files the walk is deleting
    above,         // the level above that directory
    ahead,         // a directory the walk has not reached yet
};

struct LevelSwapCase {
    const char* what;
    SwappedLevel level;
};

extern const std::vector<LevelSwapCase> levelSwapCases;

// The tree and its outside folder: the tree holds the files a0 and z0, and
// sub\ with the files b0 and y0 and two directories, p and q: the one that
// sub's listing gives first holds many files (s0, s1, ...), which keep the
// walk busy there; the other one, reached after it, a few (t0, t1, ...).
struct LevelSwap {
    SwappedLevel level;
    // Relative to the tree: the busy directory, the one after it, and the
    // level that is replaced.
    std::wstring busy, ahead, swapped;
    // The busy directory's first file in its listing's order.
    std::wstring firstBusyFile;
    // The folder the link leads to, with the replaced level's names, each
    // file holding other bytes; and where the replaced level is moved.
    std::wstring outside, moved;
    std::vector<std::wstring> outsideDigests;
};

// Builds the tree at tree (made if missing; it may hold other things, which
// the removal must remove too) and, below scratch, the outside folder; empty
// when done, else what failed.
std::string buildLevelSwap(LevelSwap& swap, SwappedLevel level, const std::wstring& tree,
                           const std::wstring& scratch);

// Waits until the process (a handle to it, and its id) removes the busy
// directory's files at removedAt, where the tree lies while it is removed;
// then freezes it, checks that it is between two of those files (and has
// not reached the directory ahead), moves the level away, puts the link in
// its place, and lets the process run on. Empty when done, else why not.
std::string swapLevelDuringRemoval(const LevelSwap& swap, const std::wstring& removedAt, void* process,
                                   unsigned long processId);

// What is wrong once the removal has ended: the outside folder is not as it
// was, or something is left at removedAt but the link and the levels that
// lead to it. Empty when all is right.
std::string checkAfterRemoval(const LevelSwap& swap, const std::wstring& removedAt);

// Removes the link and what is left of the tree, after the check.
void removeLevelSwapLeftovers(const LevelSwap& swap, const std::wstring& removedAt);
