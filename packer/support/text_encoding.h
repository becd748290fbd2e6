// The packer's text in both encodings: UTF-8 on the command line, in files
// and messages, UTF-16 in the table names and the image's strings. The
// encoding rules are the shared contract's; these are its string forms.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Decodes UTF-8 to code points. Surrogates encoded on their own are decoded
// too, so that a message can name them; any other fault gives the 1-based
// position of the byte where it starts in badByte.
bool decodeUtf8(const std::string& text, std::vector<uint32_t>& codePoints, size_t& badByte);

// UTF-8 to UTF-16; false for text that is not valid UTF-8 (a surrogate
// encoded on its own included).
bool utf8ToUtf16(const std::string& text, std::u16string& result);

// UTF-16 text as UTF-8, an unpaired surrogate as U+FFFD.
std::string utf16ToUtf8(const std::u16string& text);

// True when text holds a surrogate without its partner.
bool hasUnpairedSurrogate(const std::u16string& text);

// text with A-Z as a-z and every other byte as it is: how DLL names, ASCII
// in practice, compare without letter case.
std::string asciiLowerCase(std::string text);
