// UTF-8 and UTF-16, one code point at a time: the names of the file table
// are UTF-16, the packer's command line and messages UTF-8. Plain C++ on
// caller-owned buffers, no platform header, for both builds.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One code point read from a text: units (or bytes) is 0 for a fault.
struct CodePointRead {
    uint32_t codePoint;
    size_t units;
};

// The UTF-8 sequence at the front of the left bytes of text. Surrogates
// encoded on their own are decoded too, so that a message can name them;
// an overlong form, a value above U+10FFFF, a bad or missing continuation
// byte give units 0.
CodePointRead readUtf8(const unsigned char* text, size_t left);

// The code point at the front of the left units of text: a surrogate pair
// as one, an unpaired surrogate as itself (units 1), for the caller to judge.
CodePointRead readUtf16(const char16_t* text, size_t left);

inline bool isSurrogate(uint32_t codePoint) {
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

// Writes codePoint (not a surrogate, at most U+10FFFF) as 1 to 4 bytes;
// returns how many.
size_t writeUtf8(uint32_t codePoint, char (&bytes)[4]);

// Writes codePoint (not a surrogate, at most U+10FFFF) as 1 or 2 units;
// returns how many.
size_t writeUtf16(uint32_t codePoint, char16_t (&units)[2]);
