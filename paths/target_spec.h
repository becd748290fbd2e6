// Expansion of a target spec (its grammar and placeholders are the shared
// contract's) into a path. Also where the per-run values (the times and the
// random part) are drawn and published, so that a host run arrives at its
// launcher's directory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "target_spec_grammar.h"

// The value of {CONTENT_ID}: the image's content id, which only the
// launcher can read from its attached data; set by the main flow of a cache
// image before the first expansion. Empty (every other image): a template
// that names it cannot be expanded, as with an unknown name.
extern wchar_t contentIdText[contentIdUnits + 1];

// Expands templateText into output (capacity units, terminator included).
// False for an unknown or empty placeholder name, a literal that does not
// fit, and a folder or program path ({TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM},
// {PROGRAM_BASE}, {PROGRAM_DIR}) or a content id that cannot be had, is relative or does not
// fit; output then holds the text written so far. The program's path is the
// executable's own module path. Aborts when another inserted value does not
// fit.
bool expandTargetSpec(wchar_t* output, const wchar_t* templateText, size_t capacity);

// The random part drawn from seed s (non-zero): eight xorshift steps, the low
// byte of each, in base64url without padding. Writes 11 units and a NUL.
void encodeRandomPart(uint32_t seed, wchar_t* output);
