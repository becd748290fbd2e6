// A directory that this run alone has made: the extraction writes only into
// a target directory that it created itself, reached through no link that
// someone else could have put on the way; and the levels above it that the
// run made on the way, removed again at its end.
#pragma once

#include "wide_path.h"

// Why createFreshDirectory refused: the directory exists already (whatever
// it is); an existing level on the way, level, is a junction or link that
// no user folder explains; or level could not be made, or is a file.
enum FreshDirectoryFault { freshDirectoryExists, freshLevelIsLink, freshLevelNotMade };
struct FreshDirectoryRefusal {
    FreshDirectoryFault fault;
    WidePath level;
};

// Creates directory, which must not exist yet, and the missing directories
// on its way, top-down. False, with nothing created below it, when directory
// exists already (whatever it is), when an existing directory on the way is
// a reparse point (a junction or a link) other than the folders that {TEMP},
// {HOME} and {CACHE_DIR} name and their ancestors, or when a level cannot be
// created; the levels it made are then removed again. A level on the way
// that another start removes meanwhile (its own, found empty) is made again,
// up to 64 walks. Main flow only. A refusal is described in refusal when
// one is given.
bool createFreshDirectory(const wchar_t* directory, FreshDirectoryRefusal* refusal = nullptr);

// Removes, bottom-up, the levels above the fresh directory that this start
// made, and those that another start made and this one found while that one
// still ran (so that whichever leaves last removes them), each once it is
// empty; a level that existed otherwise is never removed. Stops at the first
// level that stays (not empty, held open): the levels above hold it too, and
// a later call tries again. Never follows a link. Reports nothing. Safe on
// two threads at once; called once the fresh directory is gone.
void removeCreatedLevels();
