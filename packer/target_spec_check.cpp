#include "target_spec_check.h"

#include <strings.h>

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
    for (char c : targetSpec) {
        if (c == '{') {
            collecting = true;
            name.clear();
        } else if (c == '}' && collecting) {
            collecting = false;
            if (name.empty()) refuse(subject + ": the placeholder {} is empty");
            if (!isKnownPlaceholder(name)) refuse(subject + ": unknown placeholder {" + name + "}");
        } else if (collecting) {
            name += c;
        }
    }
}
