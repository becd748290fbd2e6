#include "text_encoding.h"

#include "unicode_text.h"

bool decodeUtf8(const std::string& text, std::vector<uint32_t>& codePoints, size_t& badByte) {
    codePoints.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        CodePointRead read = readUtf8(bytes + i, text.size() - i);
        if (read.units == 0) {
            badByte = i + 1;
            return false;
        }
        codePoints.push_back(read.codePoint);
        i += read.units;
    }
    return true;
}

bool utf8ToUtf16(const std::string& text, std::u16string& result) {
    result.clear();
    std::vector<uint32_t> codePoints;
    size_t badByte = 0;
    if (!decodeUtf8(text, codePoints, badByte)) return false;
    for (uint32_t codePoint : codePoints) {
        if (isSurrogate(codePoint)) return false;
        char16_t units[2];
        result.append(units, writeUtf16(codePoint, units));
    }
    return true;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string result;
    for (size_t i = 0; i < text.size();) {
        CodePointRead read = readUtf16(text.data() + i, text.size() - i);
        i += read.units;
        char bytes[4];
        result.append(bytes, writeUtf8(isSurrogate(read.codePoint) ? 0xFFFD : read.codePoint, bytes));
    }
    return result;
}

std::string asciiLowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool hasUnpairedSurrogate(const std::u16string& text) {
    for (size_t i = 0; i < text.size();) {
        CodePointRead read = readUtf16(text.data() + i, text.size() - i);
        if (isSurrogate(read.codePoint)) return true;
        i += read.units;
    }
    return false;
}
