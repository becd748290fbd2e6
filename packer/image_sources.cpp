#include "image_sources.h"

#include <initializer_list>
#include <map>

#include "app_folder.h"
#include "file_io.h"
#include "image_settings_record.h"
#include "pack_error.h"

namespace {

// A template of image/ (or a file the build tree made); one that is missing
// means the tree is incomplete.
std::string readTemplate(const std::string& path) {
    std::optional<std::string> text = readWholeFile(path);
    if (!text) failInternally(path + ": cannot be read");
    return *text;
}

void writeTextIfChanged(const std::string& path, const std::string& text) {
    if (readWholeFile(path) == text) return;
    writeWholeFile(path, text);
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The text with each character that has a replacement replaced by it.
std::string replaced(const std::string& text, std::initializer_list<std::pair<char, const char*>> replacements) {
    std::string result;
    for (char c : text) {
        const char* replacement = nullptr;
        for (const auto& [from, to] : replacements) {
            if (c == from) replacement = to;
        }
        if (replacement) result += replacement;
        else result += c;
    }
    return result;
}

// Text inside the assembler's string, which escapes as C does.
std::string assemblerLiteral(const std::string& text) { return replaced(text, {{'\\', "\\\\"}, {'"', "\\\""}}); }

}  // namespace

std::string configureTemplate(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::map<std::string, std::string> byName(values.begin(), values.end());
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('@', at);
        if (open == std::string::npos) break;
        result.append(text, at, open - at);
        size_t close = text.find('@', open + 1);
        auto found = close == std::string::npos ? byName.end() : byName.find(text.substr(open + 1, close - open - 1));
        if (found == byName.end()) {
            result += '@';
            at = open + 1;
        } else {
            result += found->second;
            at = close + 1;
        }
    }
    result.append(text, std::min(at, text.size()), std::string::npos);
    return result;
}

std::string assemblerUnits(const std::string& text) {
    std::u16string units;
    if (!utf8ToUtf16(text, units)) failInternally("a setting that is not UTF-8 reached the sources");
    std::string list;
    for (char16_t unit : units) list += std::to_string(static_cast<unsigned>(unit)) + ", ";
    return list + "0";
}

std::string rcLiteral(const std::string& text) { return replaced(text, {{'\\', "\\\\"}, {'"', "\"\""}}); }

std::string xmlLiteral(const std::string& text) {
    return replaced(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}});
}

void writeAttachedDataSource(const std::string& templates, const std::string& attachedData,
                             const std::string& outputDir) {
    writeTextIfChanged(outputDir + "/attached_data.S",
                       configureTemplate(readTemplate(templates + "/attached_data.S.in"),
                                         {{"TARQEN_ATTACHED_DATA_FILE", assemblerLiteral(attachedData)}}));
}

void writeImageSources(const ImageSettings& settings, const ImageSourcePaths& paths, const std::string& outputDir) {
    std::string fileVersion, fileVersionCommas;
    for (int i = 0; i < 4; ++i) {
        fileVersion += (i ? "." : "") + std::to_string(settings.fileVersion[i]);
        fileVersionCommas += (i ? "," : "") + std::to_string(settings.fileVersion[i]);
    }
    // The manifest is one line: the template's final line break is dropped.
    writeTextIfChanged(outputDir + "/manifest.xml",
                       configureTemplate(trimmedEnd(readTemplate(paths.templates + "/manifest.xml.in")),
                                         {{"TARQEN_MANIFEST_NAME_XML", xmlLiteral(settings.manifestName)},
                                          {"TARQEN_EXECUTION_LEVEL_XML", xmlLiteral(settings.executionLevel)}}));
    writeTextIfChanged(outputDir + "/resources.rc",
                       configureTemplate(readTemplate(paths.templates + "/resources.rc.in"),
                                         {{"TARQEN_ICON_DIR", rcLiteral(paths.iconDir)},
                                          {"TARQEN_MANIFEST_FILE", rcLiteral(outputDir + "/manifest.xml")},
                                          {"TARQEN_FILE_VERSION_COMMAS", fileVersionCommas},
                                          {"TARQEN_FILE_VERSION_RC", rcLiteral(fileVersion)},
                                          {"TARQEN_PRODUCT_RC", rcLiteral(settings.product)}}));
    uint32_t flags = (settings.entryIsExecutable ? settingsFlagEntryIsExecutable : 0) |
                     (settings.keepsCache ? settingsFlagKeepsCache : 0);
    writeTextIfChanged(outputDir + "/build_settings.inc",
                       configureTemplate(readTemplate(paths.templates + "/build_settings.inc.in"),
                                         {{"TARQEN_SETTINGS_FLAGS", std::to_string(flags)},
                                          {"TARQEN_EXTRACTION_WORKERS", std::to_string(settings.extractionWorkers)},
                                          {"TARQEN_TARGET_SPEC_UNITS", assemblerUnits(settings.targetSpec)},
                                          {"TARQEN_PRODUCT_UNITS", assemblerUnits(settings.product)},
                                          {"TARQEN_VERSION_UNITS", assemblerUnits(settings.version)}}));
    if (!paths.attachedData.empty()) writeAttachedDataSource(paths.templates, paths.attachedData, outputDir);
}
