#include "target_spec_check.h"

#include <vector>

#include "pack_error.h"
#include "target_spec_grammar.h"

namespace {

// "({A}, {B} or {C})": the per-run placeholders, in the table's order.
std::string perRunPlaceholderList() {
    std::vector<std::string> names;
    for (size_t i = 0; i < placeholderCount; ++i) {
        if (placeholders[i].kind == placeholderPerRun) names.push_back("{" + std::string(placeholders[i].name) + "}");
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return "(" + list + ")";
}

}  // namespace

BuildTimeExpansion expandBuildTimePlaceholders(const std::string& targetSpec, const std::string& product,
                                               const std::string& version, const char* standIn) {
    BuildTimeExpansion expansion{"", true};
    size_t at = 0;
    SpecToken token;
    while (nextSpecToken(targetSpec.data(), targetSpec.size(), at, token)) {
        if (token.kind == specTokenLiteral) {
            expansion.text += targetSpec.substr(token.start, token.length);
            continue;
        }
        const Placeholder* placeholder = findPlaceholder(targetSpec.data() + token.start, token.length);
        if (placeholder && placeholder->value == valueProduct) {
            expansion.text += product;
        } else if (placeholder && placeholder->value == valueVersion) {
            expansion.text += version;
        } else if (standIn) {
            expansion.text += standIn;
        } else {
            expansion.complete = false;
            break;
        }
    }
    return expansion;
}

void checkTargetSpec(const std::string& targetSpec, bool cache) {
    const std::string subject = "--target-spec " + targetSpec;
    if (targetSpec.empty()) refuse("--target-spec: the template is empty");
    for (unsigned char c : targetSpec) {
        if (c < 0x20) refuse(subject + ": the template holds a control character");
    }
    // Whether the last level of the directory, as far as the scan has come,
    // holds a per-run value: a separator, literal or inside a path value,
    // begins a new level.
    bool perRunInLastLevel = false;
    bool contentIdInLastLevel = false;
    size_t at = 0;
    SpecToken token;
    while (nextSpecToken(targetSpec.data(), targetSpec.size(), at, token)) {
        std::string text = targetSpec.substr(token.start, token.length);
        if (token.kind == specTokenLiteral) {
            if (text.find_first_of("\\/") != std::string::npos) perRunInLastLevel = contentIdInLastLevel = false;
            continue;
        }
        if (text.empty()) refuse(subject + ": the placeholder {} is empty");
        const Placeholder* placeholder = findPlaceholder(text.data(), text.size());
        if (!placeholder) refuse(subject + ": unknown placeholder {" + text + "}");
        if (placeholder->kind == placeholderPath) perRunInLastLevel = contentIdInLastLevel = false;
        if (placeholder->kind == placeholderPerRun) perRunInLastLevel = true;
        if (placeholder->value == valueContentId) {
            if (!cache) refuse(subject + ": {CONTENT_ID} names the directory of a cache, which only --cache keeps");
            contentIdInLastLevel = true;
        }
    }
    if (cache) {
        // Every start of the same image must arrive at the same directory,
        // and an image of other content at another one.
        if (!contentIdInLastLevel) refuse(subject + ": with --cache the last level must hold {CONTENT_ID}");
        if (perRunInLastLevel) {
            refuse(subject + ": with --cache the last level holds a per-run placeholder " + perRunPlaceholderList() +
                   ", so no start would find the cache of the one before");
        }
        return;
    }
    // Every start creates its directory afresh and refuses one that exists:
    // without a per-run value the executable could never run twice at once.
    if (!perRunInLastLevel) {
        refuse(subject + ": the last level holds no per-run placeholder " + perRunPlaceholderList() +
               ", so a second start while one runs would find its directory taken");
    }
}
