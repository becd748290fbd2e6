#include "target_spec_grammar.h"

namespace {

const ValueShape noShape = {0, 0, "", false};
// A process id as "%ld" writes a 32-bit one; the start time as "%lld" writes
// a signed 64-bit count of 100-nanosecond intervals since 1601.
const ValueShape processIdShape = {1, 10, decimalDigitAlphabet, true};
const ValueShape timeMicrosecondsShape = {6, 6, decimalDigitAlphabet, false};
const ValueShape randomShape = {randomPartUnits, randomPartUnits, randomPartAlphabet, false};
const ValueShape startTimeShape = {1, 20, decimalDigitAlphabet, true};
const ValueShape contentIdShape = {contentIdUnits, contentIdUnits, contentIdAlphabet, false};

}  // namespace

const Placeholder placeholders[] = {
    {"TEMP", placeholderPath, valueTemporaryFolder, noShape},
    {"HOME", placeholderPath, valueHomeFolder, noShape},
    {"CACHE_DIR", placeholderPath, valueCacheFolder, noShape},
    {"PROGRAM", placeholderPath, valueProgram, noShape},
    {"PROGRAM_BASE", placeholderPath, valueProgramBase, noShape},
    {"PROGRAM_DIR", placeholderPath, valueProgramDirectory, noShape},
    {"PRODUCT", placeholderBuildTime, valueProduct, noShape},
    {"VERSION", placeholderBuildTime, valueVersion, noShape},
    {"FILE_VERSION", placeholderBuildTime, valueVersion, noShape},
    {"PRODUCT_VERSION", placeholderBuildTime, valueVersion, noShape},
    {"CONTENT_ID", placeholderBuildTime, valueContentId, contentIdShape},
    {"PID", placeholderPerRun, valueProcessId, processIdShape},
    {"TIME_US", placeholderPerRun, valueTimeMicroseconds, timeMicrosecondsShape},
    {"RANDOM", placeholderPerRun, valueRandom, randomShape},
    {"TIME", placeholderPerRun, valueStartTime, startTimeShape},
};
const size_t placeholderCount = sizeof placeholders / sizeof placeholders[0];

const Placeholder& placeholderFor(PlaceholderValue value) {
    for (size_t i = 0; i < placeholderCount; ++i) {
        if (placeholders[i].value == value) return placeholders[i];
    }
    return placeholders[0];
}

bool inAlphabet(const char* alphabet, uint32_t unit) {
    for (const char* known = alphabet; *known; ++known) {
        if (unit == static_cast<unsigned char>(*known)) return true;
    }
    return false;
}
