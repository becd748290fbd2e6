// The target spec is expanded at every start of the executable; one that can
// never expand is refused when packing instead.
#pragma once

#include <string>

// Scans the template as the launcher's expansion does and refuses (exit 1)
// an unknown placeholder name, the empty one included, and text that cannot
// be a path (empty, or holding control characters).
void checkTargetSpec(const std::string& targetSpec);
