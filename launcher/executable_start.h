// The end of a launcher run whose application ships as an EXE: the
// extracted EXE itself is the child, started as this executable would be
// started again for a host run.
#pragma once

// Starts firstEntryPath with the user's command line after element 0,
// unchanged, waits for it, removes the target directory and returns its
// 32-bit exit code (startChildAndWait).
int startApplicationExecutable();
