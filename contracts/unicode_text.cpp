#include "unicode_text.h"

CodePointRead readUtf8(const unsigned char* text, size_t left) {
    const CodePointRead fault = {0, 0};
    if (left == 0) return fault;
    unsigned char lead = text[0];
    uint32_t codePoint;
    size_t extra;
    if (lead < 0x80) {
        return CodePointRead{lead, 1};
    } else if (lead >= 0xC2 && lead < 0xE0) {
        codePoint = lead & 0x1F;
        extra = 1;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        codePoint = lead & 0x0F;
        extra = 2;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        codePoint = lead & 0x07;
        extra = 3;
    } else {
        return fault;
    }
    if (extra >= left) return fault;
    for (size_t k = 1; k <= extra; ++k) {
        if ((text[k] & 0xC0) != 0x80) return fault;
        codePoint = codePoint << 6 | (text[k] & 0x3F);
    }
    // Overlong forms and values above U+10FFFF are not UTF-8.
    if ((extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000) || codePoint > 0x10FFFF) {
        return fault;
    }
    return CodePointRead{codePoint, extra + 1};
}

CodePointRead readUtf16(const char16_t* text, size_t left) {
    if (left == 0) return CodePointRead{0, 0};
    uint32_t unit = text[0];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && left > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        return CodePointRead{0x10000 + ((unit - 0xD800) << 10) + (text[1] - 0xDC00u), 2};
    }
    return CodePointRead{unit, 1};
}

size_t writeUtf8(uint32_t c, char (&bytes)[4]) {
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | c >> 6);
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | c >> 12);
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | c >> 18);
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

size_t writeUtf16(uint32_t c, char16_t (&units)[2]) {
    if (c < 0x10000) {
        units[0] = static_cast<char16_t>(c);
        return 1;
    }
    c -= 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}
