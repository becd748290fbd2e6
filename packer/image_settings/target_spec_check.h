// The target spec is expanded at every start of the executable; one that can
// never expand is refused when packing instead.
#pragma once

#include <string>

// Scans the template with the launcher's own grammar and refuses (exit 1)
// an unknown placeholder name, the empty one included, text that cannot be
// a path (empty, or holding control characters), and a template whose last
// level holds no per-run placeholder. With cache the last level must hold
// {CONTENT_ID} and no per-run placeholder instead; without it, {CONTENT_ID}
// is refused anywhere.
void checkTargetSpec(const std::string& targetSpec, bool cache = false);

// The template with its build-time placeholders filled in (product and
// version), under the launcher's grammar. Every other placeholder, unknown
// ones included, becomes standIn; with no standIn the text ends before the
// first of them and complete is false.
struct BuildTimeExpansion {
    std::string text;
    bool complete;
};
BuildTimeExpansion expandBuildTimePlaceholders(const std::string& targetSpec, const std::string& product,
                                               const std::string& version, const char* standIn);
