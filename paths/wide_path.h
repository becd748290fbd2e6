// Fixed-size wide path buffers shared by both subsystems.
#pragma once

#include <stddef.h>

// A WidePath holds a NUL-terminated UTF-16 path of at most 4095 units.
// Every path operation is bounded by it; a result that would not fit stops
// the process (stopOnExceededBound) instead of being cut short.
const size_t widePathCapacity = 4096;
typedef wchar_t WidePath[widePathCapacity];

// Stops the process with the C runtime's abort and no message of its own.
// The one place where an exceeded bound, or a query without which the run
// cannot go on, ends the process.
[[noreturn]] void stopOnExceededBound();
