// A directory that this run alone has made: the extraction writes only into
// a target directory that it created itself, reached through no link that
// someone else could have put on the way.
#pragma once

// Creates directory, which must not exist yet, and the missing directories
// on its way, top-down. False, with nothing created below it, when directory
// exists already (whatever it is), when an existing directory on the way is
// a reparse point (a junction or a link) other than the folders that {TEMP},
// {HOME} and {CACHE_DIR} name and their ancestors, or when a level cannot be
// created.
bool createFreshDirectory(const wchar_t* directory);
