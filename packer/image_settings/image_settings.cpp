#include "image_settings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "app_folder.h"
#include "execution_level.h"
#include "framed_attached_data_writer.h"
#include "image_settings_record.h"
#include "pack_error.h"
#include "target_spec_check.h"
#include "text_encoding.h"

const char* const defaultTargetSpec = "{CACHE_DIR}\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";
const char* const administratorTargetSpec = "C:\\Program Files\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";

namespace {

const char* const fallbackManifestName = "Tarqen.Application";

std::string codePointName(uint32_t codePoint) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", codePoint);
    return text;
}

// Text that goes into the manifest, the version block and the wide strings
// of the settings: well-formed UTF-16 without controls or noncharacters, or
// the system refuses the image (a side-by-side error) or shows garbage.
std::vector<uint32_t> checkImageText(const std::string& option, const std::string& text) {
    std::vector<uint32_t> codePoints;
    size_t badByte = 0;
    if (!decodeUtf8(text, codePoints, badByte)) {
        refuseValue(option, option + ": byte " + std::to_string(badByte) + " is not valid UTF-8");
    }
    for (size_t i = 0; i < codePoints.size(); ++i) {
        uint32_t c = codePoints[i];
        std::string at = option + ": character " + std::to_string(i + 1) + " is ";
        const char* cannot = ", which a manifest or a version block cannot hold";
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) refuseValue(option, at + "the control character " + codePointName(c) + cannot);
        if (c >= 0xD800 && c <= 0xDFFF) refuseValue(option, at + "an unpaired surrogate " + codePointName(c) + cannot);
        if (c == 0xFFFE || c == 0xFFFF) refuseValue(option, at + "the noncharacter " + codePointName(c) + cannot);
    }
    return codePoints;
}

bool isManifestNameCharacter(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

void checkManifestName(const std::string& name) {
    if (name.empty()) refuseValue("--manifest-name", "--manifest-name: is empty");
    std::vector<uint32_t> codePoints = checkImageText("--manifest-name", name);
    for (size_t i = 0; i < codePoints.size(); ++i) {
        if (!isManifestNameCharacter(codePoints[i])) {
            refuseValue("--manifest-name", "--manifest-name " + name + ": character " + std::to_string(i + 1) + " is " +
                   codePointName(codePoints[i]) + ", not one of A-Z a-z 0-9 . _ -");
        }
    }
}

// A.B.C.D, each part 0 to 65535.
bool parseFileVersion(const std::string& text, int (&parts)[4]) {
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 5) return false;
        std::string part = text.substr(start, end - start);
        if (part.find_first_not_of("0123456789") != std::string::npos) return false;
        parts[i] = std::stoi(part);
        if (parts[i] > 65535) return false;
        start = end + 1;
    }
    return true;
}

// One to four decimal numbers, dot-separated: a version that the version
// block's four numbers can carry once padded.
bool isNumberedVersion(const std::string& text) {
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        if (end == start || text.find_first_not_of("0123456789", start) < end) return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
    return false;
}

// text with ".0" added until it has at least parts numbers (8.0 gives 8.0.0
// for the version text, 8.0.0.0 for the file version); text that is not
// numbered stays as it is.
std::string paddedVersion(std::string text, int parts) {
    if (!isNumberedVersion(text)) return text;
    while (std::count(text.begin(), text.end(), '.') + 1 < parts) text += ".0";
    return text;
}

// One level of the target spec with the build-time placeholders replaced by
// these values and every other one by a plain stand-in, under the
// launcher's grammar.
std::string expandStaticPlaceholders(const std::string& level, const std::string& product, const std::string& version) {
    return expandBuildTimePlaceholders(level, product, version, "0").text;
}

bool holdsStaticPlaceholder(const std::string& level) {
    return expandStaticPlaceholders(level, "a", "a") != expandStaticPlaceholders(level, "b", "b");
}

std::vector<std::string> splitLevels(const std::string& path) {
    std::vector<std::string> levels(1);
    for (char c : path) {
        if (c == '\\' || c == '/') levels.emplace_back();
        else levels.back() += c;
    }
    return levels;
}

// The build-time placeholders become part of the target
// directory's path: a level that Windows would change (a trailing dot or
// blank dropped, a device name) makes every start fail, so the value that
// gives it is refused with the folder walk's own name rules.
void checkExpandedLevels(const ImageSettings& settings) {
    struct Blame {
        std::string option, value, product, version;
    };
    const Blame blames[] = {{"--product", settings.product, settings.product, "1"},
                            {"--version", settings.version, "x", settings.version}};
    for (const std::string& level : splitLevels(settings.targetSpec)) {
        if (!holdsStaticPlaceholder(level)) continue;
        for (const Blame& blame : blames) {
            for (const std::string& piece : splitLevels(expandStaticPlaceholders(level, blame.product, blame.version))) {
                std::string subject = "the level \"" + piece + "\" of the target directory";
                if (piece.empty()) refuseValue(blame.option, blame.option + " " + blame.value + ": gives an empty level of the target directory");
                try {
                    checkWindowsName(piece, subject);
                } catch (const PackError& error) {
                    refuseValue(blame.option, blame.option + " " + blame.value + ": gives " + error.message);
                }
            }
        }
    }
}

// The image's settings record holds each text in a fixed array with its NUL.
void checkRecordCapacity(const std::string& option, const std::string& text, size_t capacity) {
    std::u16string units;
    if (utf8ToUtf16(text, units) && units.size() < capacity) return;
    refuseValue(option, option + ": is longer than the " + std::to_string(capacity - 1) + " UTF-16 units an image holds");
}

}  // namespace

std::string manifestNameFor(const std::string& product) {
    std::vector<uint32_t> codePoints;
    size_t badByte = 0;
    decodeUtf8(product, codePoints, badByte);
    std::string name;
    bool kept = false;
    for (uint32_t c : codePoints) {
        if (isManifestNameCharacter(c)) {
            name += static_cast<char>(c);
            kept = true;
        } else {
            name += '_';
        }
    }
    return kept ? name : fallbackManifestName;
}

int parseNumber(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || value < low || value > high) {
        refuseValue(option, option + " " + text + ": must be a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value);
}

ImageSettings checkImageSettings(const ImageRequest& request) {
    if (request.product.empty()) refuse("--product is required (see --help)");
    if (request.version.empty()) refuse("--version is required (see --help)");
    ImageSettings settings{};
    settings.product = request.product;
    settings.version = isNumberedVersion(request.version) ? paddedVersion(request.version, 3) : request.version;
    settings.executionLevel = checkExecutionLevel(request.executionLevel);
    settings.console = request.console;
    settings.entryIsExecutable = request.entryIsExecutable;
    settings.keepsCache = request.cache;
    settings.targetSpec = request.targetSpec.empty() ? defaultTargetSpecFor(settings.executionLevel, request.cache)
                                                     : request.targetSpec;
    checkImageText("--product", settings.product);
    checkImageText("--version", settings.version);
    checkImageText("--target-spec", settings.targetSpec);
    checkRecordCapacity("--product", settings.product, settingsProductNameCapacity);
    checkRecordCapacity("--version", settings.version, settingsVersionTextCapacity);
    checkRecordCapacity("--target-spec", settings.targetSpec, settingsTargetSpecCapacity);
    if (request.manifestName.empty()) {
        settings.manifestName = manifestNameFor(settings.product);
    } else {
        checkManifestName(request.manifestName);
        settings.manifestName = request.manifestName;
    }
    // The product names the executable: <product>.exe is its original file name.
    try {
        checkWindowsName(settings.product + ".exe", "--product " + settings.product);
    } catch (const PackError& error) {
        refuseValue("--product", error.message);
    }
    if (settings.product.find('/') != std::string::npos) refuseValue("--product", "--product " + settings.product + ": holds a slash");
    checkTargetSpec(settings.targetSpec, settings.keepsCache);
    checkExpandedLevels(settings);
    refuseUnwritableTargetSpec(settings.targetSpec, settings.executionLevel, settings.product, settings.version);
    if (settings.keepsCache) {
        refuseSharedCacheLevel(settings.targetSpec, settings.executionLevel);
        refuseUserWritableCache(settings.targetSpec, settings.executionLevel, settings.product, settings.version);
    }
    if (request.fileVersion.empty()) {
        int parts[4];
        std::string digits = paddedVersion(settings.version, 4);
        if (!parseFileVersion(digits, parts) && isNumberedVersion(settings.version)) {
            refuseValue("--version", "--version " + request.version + ": a part is above 65535, the most a version block holds");
        }
        if (!parseFileVersion(digits, settings.fileVersion)) {
            refuseValue("--version", "--version " + request.version + ": is not one to four numbers (X.Y.Z), so the "
                                     "file version needs --file-version A.B.C.D");
        }
    } else if (!parseFileVersion(paddedVersion(request.fileVersion, 4), settings.fileVersion)) {
        refuseValue("--file-version", "--file-version " + request.fileVersion + ": must be A.B.C.D, each part 0 to 65535");
    }
    settings.extractionFramesPicked = request.parallelExtraction == pickedExtractionFrames;
    if (request.parallelExtraction.empty()) settings.extractionWorkers = 0;
    else if (settings.extractionFramesPicked) settings.extractionWorkers = defaultExtractionFrames;
    else settings.extractionWorkers = parseNumber("--parallel-extraction", request.parallelExtraction, 2,
                                                  maxExtractionFrames);
    return settings;
}
