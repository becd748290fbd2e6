// The sweep at the start of a launcher run: directories that earlier starts
// of this executable left behind when they were killed, crashed or ended by a
// fatal path (which removes nothing) are recognised by their names and their
// owners, and removed.
#pragma once

#include <stddef.h>

// The sweep looks at no more than this many entries of the parent directory
// and begins no new entry after this many milliseconds: a start with a
// crowded parent is slowed by a bounded amount, and what is left over goes
// at a later start.
const size_t sweepEntryLimit = 4096;
const unsigned long sweepTimeLimitMilliseconds = 100;

// Looks in the parent of targetDirectory (absolute, not yet created) for
// directories whose names have the shape that targetSpec's last component
// gives them, and removes those whose owner, the process whose id the name
// holds, is gone. Only specs whose last component holds the process id are
// swept. Reports
// nothing and never stops the process: anything that cannot be judged,
// renamed or composed is left as it is.
void sweepStaleDirectories(const wchar_t* targetDirectory, const wchar_t* targetSpec);
