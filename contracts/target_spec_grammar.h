// The grammar of a target spec: literal text and {NAME} placeholders, and
// the one table of the names with each one's kind and the shape of its
// value. The launcher's expansion, its sweep of stale directories and the
// packer's checks all read a template through nextSpecToken and look its
// names up in this table, so that they can never read one differently.
//
// Brace rules: an opening brace starts a name, a second one before the
// closing brace restarts it; a closing brace outside a name is literal text;
// a name still open at the end of the template is dropped with everything
// after its brace. Names compare without regard to ASCII letter case.
//
// Plain C++ without a platform header, for both builds: the launcher reads
// wide text, the packer UTF-8, so the scanning is written once for any unit.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum PlaceholderKind {
    // A folder or the program's own path: its value may hold separators and
    // depends on the user and on where the executable lies.
    placeholderPath,
    // Fixed when the executable is built.
    placeholderBuildTime,
    // Drawn afresh by every launcher run (or its process id) and handed to
    // its host run through the environment.
    placeholderPerRun,
};

// What a placeholder stands for; several names may stand for one value.
enum PlaceholderValue {
    valueTemporaryFolder,
    valueHomeFolder,
    valueCacheFolder,
    valueProgram,
    valueProgramBase,
    valueProgramDirectory,
    valueProduct,
    valueVersion,
    valueProcessId,
    valueTimeMicroseconds,
    valueRandom,
    valueStartTime,
    // The cache's content id, which only an image that keeps a cache has a
    // value for (the packer refuses the name for any other).
    valueContentId,
};

// The exact shape in which a launcher run writes a per-run value: minimum
// to maximum units, each one of alphabet; a number written as "%ld" writes
// no leading zero. Path and build-time values have no fixed shape (units 0).
struct ValueShape {
    size_t minimumUnits;
    size_t maximumUnits;
    const char* alphabet;
    bool noLeadingZero;
};

struct Placeholder {
    const char* name;  // upper case, without the braces
    PlaceholderKind kind;
    PlaceholderValue value;
    ValueShape shape;
};

const char decimalDigitAlphabet[] = "0123456789";
// The random part: base64url without padding, 64 bits in 11 units.
const char randomPartAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const size_t randomPartUnits = 11;
// The content id: the digest of the whole attached data in lower-case hex,
// so that an image of other content never names the same cache directory.
const char contentIdAlphabet[] = "0123456789abcdef";
const size_t contentIdUnits = 16;

// Every known name; the per-run ones last, in the order messages list them.
extern const Placeholder placeholders[];
extern const size_t placeholderCount;

// The first entry of the table for value: its name for a message.
const Placeholder& placeholderFor(PlaceholderValue value);

// True when unit is one of the units of alphabet.
bool inAlphabet(const char* alphabet, uint32_t unit);

enum SpecTokenKind {
    // Literal units [start, start + length), a closing brace among them.
    specTokenLiteral,
    // A placeholder's name [start, start + length), without its braces.
    specTokenPlaceholder,
};

struct SpecToken {
    SpecTokenKind kind;
    size_t start;
    size_t length;
};

// The token at at among the length units of text; moves at behind it.
// False at the end of the template (a name still open there included).
template <typename Unit>
bool nextSpecToken(const Unit* text, size_t length, size_t& at, SpecToken& token) {
    if (at >= length) return false;
    if (text[at] != '{') {
        size_t start = at;
        while (at < length && text[at] != '{') ++at;
        token = SpecToken{specTokenLiteral, start, at - start};
        return true;
    }
    size_t nameStart = ++at;
    while (at < length && text[at] != '}') {
        if (text[at] == '{') nameStart = at + 1;
        ++at;
    }
    if (at == length) return false;
    token = SpecToken{specTokenPlaceholder, nameStart, at - nameStart};
    ++at;
    return true;
}

// The table's entry for the length units of name, or null for an unknown
// name (the empty one included).
template <typename Unit>
const Placeholder* findPlaceholder(const Unit* name, size_t length) {
    for (size_t i = 0; i < placeholderCount; ++i) {
        const char* known = placeholders[i].name;
        size_t k = 0;
        for (; k < length && known[k]; ++k) {
            Unit unit = name[k];
            if (unit >= 'a' && unit <= 'z') unit = static_cast<Unit>(unit - 'a' + 'A');
            if (unit != static_cast<Unit>(known[k])) break;
        }
        if (k == length && !known[k]) return &placeholders[i];
    }
    return nullptr;
}

// The content id of the data whose data digest is digest: contentIdUnits
// units and a terminator.
template <typename Unit>
void formatContentId(uint64_t digest, Unit* output) {
    for (size_t i = 0; i < contentIdUnits; ++i) {
        output[i] = static_cast<Unit>(contentIdAlphabet[(digest >> (4 * (contentIdUnits - 1 - i))) & 0xF]);
    }
    output[contentIdUnits] = 0;
}

// True when the template names the content id: exactly the templates of
// images that keep their extraction as a cache (the packer allows the
// placeholder only there and requires it there).
template <typename Unit>
bool namesContentId(const Unit* text, size_t length) {
    size_t at = 0;
    SpecToken token;
    while (nextSpecToken(text, length, at, token)) {
        if (token.kind != specTokenPlaceholder) continue;
        const Placeholder* placeholder = findPlaceholder(text + token.start, token.length);
        if (placeholder && placeholder->value == valueContentId) return true;
    }
    return false;
}

// True when the length units of value fit shape's length and alphabet; the
// leading zero is the caller's to judge.
template <typename Unit>
bool fitsShape(const ValueShape& shape, const Unit* value, size_t length) {
    if (length < shape.minimumUnits || length > shape.maximumUnits) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!inAlphabet(shape.alphabet, static_cast<uint32_t>(value[i]))) return false;
    }
    return true;
}
