// The host run's comparison of its files' contents with their recorded
// digests, spread over a few worker threads: a large payload's files are
// read and hashed at once, each file whole by one thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

// An open file, read from its current position, and what its content must be.
struct HashedFile {
    HANDLE file;
    uint64_t size;
    uint64_t recorded;
};

// True when each of the count files holds exactly size bytes whose digest is
// recorded. Reads every file to its size; stops at the first file that
// differs or cannot be read. The main flow hashes too and then waits for
// the workers, boundedly: false when they have not ended by then, and the
// run must end at once (a worker may still read the files).
bool contentsMatchDigests(const HashedFile* files, size_t count);
