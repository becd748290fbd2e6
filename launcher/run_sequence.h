// Steps of the run sequence that tests drive on their own, in real processes,
// to see a launcher run's coordination values, target directory and files.
#pragma once

// Launcher run only: removes the inherited TARQEN_ONEFILE_START, _TIME_US and
// _RANDOM, publishes the own process id as TARQEN_ONEFILE_PARENT and leaves
// parentMarker null, so that the expansion draws fresh values.
void resetCoordinationVariables();

// Expands the target spec into targetDirectory and makes it absolute. Aborts
// when no absolute form within 4095 units can be had; reports a failed
// expansion (fatalExpansionError) only after that.
void computeTargetDirectory();

// The table walk over the accepted header with the decoder set up: the whole
// table is checked first; a launcher run creates its fresh target directory,
// extracts every entry, checks that the table ends behind the last and that
// the stream ends exactly there; a host run proves its directory and enters
// the application at the first entry and returns its result.
int walkFileTable();
