// The target spec's grammar, compiled natively: the launcher's expansion and
// sweep read wide units, the packer's checks UTF-8, both through the same
// tokenizer and table. Each template is read in both widths, and both must
// give the tokens listed.
#include <string>

#include <gtest/gtest.h>

#include "target_spec_grammar.h"
#include "unicode_text.h"

namespace {

// The units of a token as UTF-8: the packer's text is that already.
std::string utf8Of(const char* units, size_t count) {
    return std::string(units, count);
}

std::string utf8Of(const char16_t* units, size_t count) {
    std::string text;
    for (size_t i = 0; i < count;) {
        CodePointRead read = readUtf16(units + i, count - i);
        char bytes[4];
        text.append(bytes, writeUtf8(read.codePoint, bytes));
        i += read.units;
    }
    return text;
}

// The tokens as text: literal text as it is, a known placeholder as
// [NAME] with the table's name, an unknown one as ?name?.
template <typename Unit>
std::string tokensOf(const std::basic_string<Unit>& spec) {
    std::string rendered;
    size_t at = 0;
    SpecToken token;
    while (nextSpecToken(spec.data(), spec.size(), at, token)) {
        std::string text = utf8Of(spec.data() + token.start, token.length);
        if (token.kind == specTokenLiteral) {
            rendered += text;
        } else if (const Placeholder* placeholder = findPlaceholder(spec.data() + token.start, token.length)) {
            rendered += "[" + std::string(placeholder->name) + "]";
        } else {
            rendered += "?" + text + "?";
        }
    }
    return rendered;
}

std::u16string utf16Of(const std::string& text) {
    std::u16string units;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        CodePointRead read = readUtf8(bytes + i, text.size() - i);
        char16_t pair[2];
        units.append(pair, writeUtf16(read.codePoint, pair));
        i += read.units;
    }
    return units;
}

TEST(TargetSpecGrammar, BothWidthsReadEveryTemplateAlike) {
    struct Case {
        const char* spec;
        const char* tokens;
    } cases[] = {
        {"C:\\Program Files\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}",
         "C:\\Program Files\\[PRODUCT]\\run_[PID]_[TIME_US]_[RANDOM]"},
        {"{product}-{Time_Us}-{file_version}", "[PRODUCT]-[TIME_US]-[FILE_VERSION]"},
        // A second opening brace restarts the name; a closing brace outside
        // a name is literal; a name still open at the end is dropped.
        {"a{b{PID}c", "a[PID]c"},
        {"a}b{PID}}", "a}b[PID]}"},
        {"x{PID", "x"},
        {"x{PID}{TEMP", "x[PID]"},
        {"{}", "??"},
        // Prefixes, extensions and separators make no known name.
        {"{TIM}{TIMEX}{PRO\\DUCT}", "?TIM??TIMEX??PRO\\DUCT?"},
        // Only ASCII letters fold: a dotted capital I is no I.
        {"{P\xC4\xB0" "D}", "?P\xC4\xB0" "D?"},
        {"{TEMP}\\{PROGRAM_DIR}\\{PROGRAM_BASE}{HOME}{CACHE_DIR}{PROGRAM}{VERSION}{PRODUCT_VERSION}{TIME}",
         "[TEMP]\\[PROGRAM_DIR]\\[PROGRAM_BASE][HOME][CACHE_DIR][PROGRAM][VERSION][PRODUCT_VERSION][TIME]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(tokensOf(std::string(c.spec)), c.tokens);
        EXPECT_EQ(tokensOf(utf16Of(c.spec)), c.tokens);
    }
}

}  // namespace
