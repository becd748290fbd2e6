// Steps of the run sequence that tests drive on their own, in real processes,
// to see a launcher run's coordination values, target directory and files.
#pragma once

// Both roles, before anything is loaded: a DLL named without a path comes
// from the user DLL directories (in a host run, the target directory) or the
// system directory, never from this executable's folder, the current
// directory or PATH.
void restrictDllSearch();

// Launcher run only: removes the inherited TARQEN_ONEFILE_START, _TIME_US and
// _RANDOM, publishes the own process id as TARQEN_ONEFILE_PARENT and leaves
// parentMarker null, so that the expansion draws fresh values.
void resetCoordinationVariables();

// Expands the target spec into targetDirectory and makes it absolute.
// Reports a failed expansion (fatalExpansionError) at once; aborts when no
// absolute form within 4095 units can be had.
void computeTargetDirectory();

// The table walk over the accepted header with the decoder set up: the whole
// table is checked first; a launcher run creates its fresh target directory,
// extracts every entry, checks that the table ends behind the last and that
// the stream ends exactly there (a cache image first looks for its cache,
// and publishes what it extracted: extraction_cache.h); a host run proves
// its directory and enters the application at the first entry and returns
// its result.
int walkFileTable();
