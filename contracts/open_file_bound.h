// How many files a start keeps open at once. Under Wine every open file is
// a descriptor of the one wineserver, whose soft limit is the one of the
// shell that started it (1024 under Debian's defaults), shared by every
// process of the prefix: a start that kept one open file per entry would
// fail for the number of its files. So each step of a start that opens many
// files (the host run's proof, the parallel extraction's files kept open
// for its workers) keeps at most this many open and closes them before it
// opens more; the packer's choice of frames reckons with the same number.
#pragma once

#include <stddef.h>

const size_t heldFileCapacity = 32;
