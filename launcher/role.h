// The role decision: a start whose TARQEN_ONEFILE_PARENT names a living
// process that runs this same executable is a host run; every other start,
// and every failure on the way, is a launcher run.
#pragma once

// Leaves parentMarker set (host run) or null (launcher run). Reports nothing.
void decideRole();
