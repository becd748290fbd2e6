#include "target_spec_check.h"

#include <strings.h>

#include <initializer_list>

#include "pack_error.h"

namespace {

const char* const knownPlaceholders[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "PID",
                                         "HOME", "CACHE_DIR", "PRODUCT", "VERSION", "FILE_VERSION",
                                         "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};

bool isKnownPlaceholder(const std::string& name) {
    for (const char* known : knownPlaceholders) {
        if (strcasecmp(name.c_str(), known) == 0) return true;
    }
    return false;
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* known : names) {
        if (strcasecmp(name.c_str(), known) == 0) return true;
    }
    return false;
}

// Values drawn afresh by every start (or its process id).
bool isPerRunPlaceholder(const std::string& name) {
    return isOneOf(name, {"PID", "TIME_US", "RANDOM", "TIME"});
}

// Values that are paths themselves and so may hold separators.
bool isPathPlaceholder(const std::string& name) {
    return isOneOf(name, {"TEMP", "HOME", "CACHE_DIR", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR"});
}

}  // namespace

void checkTargetSpec(const std::string& targetSpec) {
    const std::string subject = "--target-spec " + targetSpec;
    if (targetSpec.empty()) refuse("--target-spec: the template is empty");
    for (unsigned char c : targetSpec) {
        if (c < 0x20) refuse(subject + ": the template holds a control character");
    }
    // The expansion's own rules: a second opening brace restarts the name,
    // a closing brace outside a name is literal text, and a name still open
    // at the end is dropped.
    bool collecting = false;
    std::string name;
    // Whether the last level of the directory, as far as the scan has come,
    // holds a per-run value: a separator, literal or inside a path value,
    // begins a new level.
    bool perRunInLastLevel = false;
    for (char c : targetSpec) {
        if (c == '{') {
            collecting = true;
            name.clear();
        } else if (c == '}' && collecting) {
            collecting = false;
            if (name.empty()) refuse(subject + ": the placeholder {} is empty");
            if (!isKnownPlaceholder(name)) refuse(subject + ": unknown placeholder {" + name + "}");
            if (isPathPlaceholder(name)) perRunInLastLevel = false;
            if (isPerRunPlaceholder(name)) perRunInLastLevel = true;
        } else if (collecting) {
            name += c;
        } else if (c == '\\' || c == '/') {
            perRunInLastLevel = false;
        }
    }
    // Every start creates its directory afresh and refuses one that exists:
    // without a per-run value the executable could never run twice at once.
    if (!perRunInLastLevel) {
        refuse(subject + ": the last level holds no per-run placeholder ({PID}, {TIME_US}, {RANDOM} or {TIME}), "
                         "so a second start while one runs would find its directory taken");
    }
}
