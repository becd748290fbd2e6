// The target spec is expanded at every start of the executable; one that can
// never expand is refused when packing instead.
#pragma once

#include <string>

// Scans the template with the launcher's own grammar and refuses (exit 1)
// an unknown placeholder name, the empty one included, text that cannot be
// a path (empty, or holding control characters), and a template whose last
// level holds no per-run placeholder.
void checkTargetSpec(const std::string& targetSpec);
