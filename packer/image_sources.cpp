#include "image_sources.h"

#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app_folder.h"
#include "pack_error.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) failInternally(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeTextIfChanged(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text) return;
        }
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) failInternally(path + ": cannot be written");
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// Text inside the assembler's string, which escapes as C does.
std::string assemblerLiteral(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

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

std::string cppWideLiteral(const std::string& text) {
    std::u16string units;
    if (!utf8ToUtf16(text, units)) failInternally("a setting that is not UTF-8 reached the sources");
    std::string escaped;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t unit = units[i];
        char name[16];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
            uint32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
            snprintf(name, sizeof name, "\\U%08X", codePoint);
            escaped += name;
        } else if (unit >= 0x80 || unit < 0x20) {
            snprintf(name, sizeof name, "\\u%04X", static_cast<unsigned>(unit));
            escaped += name;
        } else if (unit == '\\' || unit == '"' || unit == '?') {
            // '?' too: "??/" would be a trigraph where trigraphs are on.
            escaped += '\\';
            escaped += static_cast<char>(unit);
        } else {
            escaped += static_cast<char>(unit);
        }
    }
    return escaped;
}

std::string rcLiteral(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\"\"";
        else escaped += c;
    }
    return escaped;
}

std::string xmlLiteral(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '"') escaped += "&quot;";
        else if (c == '\'') escaped += "&apos;";
        else escaped += c;
    }
    return escaped;
}

void writeImageSources(const ImageSettings& settings, const ImageSourcePaths& paths, const std::string& outputDir) {
    std::string fileVersion, fileVersionCommas;
    for (int i = 0; i < 4; ++i) {
        fileVersion += (i ? "." : "") + std::to_string(settings.fileVersion[i]);
        fileVersionCommas += (i ? "," : "") + std::to_string(settings.fileVersion[i]);
    }
    // The manifest is one line: the template's final line break is dropped.
    writeTextIfChanged(outputDir + "/manifest.xml",
                       configureTemplate(trimmedEnd(readText(paths.templates + "/manifest.xml.in")),
                                         {{"TARQEN_MANIFEST_NAME_XML", xmlLiteral(settings.manifestName)}}));
    writeTextIfChanged(outputDir + "/resources.rc",
                       configureTemplate(readText(paths.templates + "/resources.rc.in"),
                                         {{"TARQEN_ICON_DIR", rcLiteral(paths.iconDir)},
                                          {"TARQEN_MANIFEST_FILE", rcLiteral(outputDir + "/manifest.xml")},
                                          {"TARQEN_FILE_VERSION_COMMAS", fileVersionCommas},
                                          {"TARQEN_FILE_VERSION_RC", rcLiteral(fileVersion)},
                                          {"TARQEN_PRODUCT_RC", rcLiteral(settings.product)}}));
    writeTextIfChanged(outputDir + "/build_settings.cpp",
                       configureTemplate(readText(paths.templates + "/build_settings.cpp.in"),
                                         {{"TARQEN_TARGET_SPEC_LITERAL", cppWideLiteral(settings.targetSpec)},
                                          {"TARQEN_PRODUCT_LITERAL", cppWideLiteral(settings.product)},
                                          {"TARQEN_VERSION_LITERAL", cppWideLiteral(settings.version)}}));
    if (!paths.attachedData.empty()) {
        writeTextIfChanged(outputDir + "/attached_data.S",
                           configureTemplate(readText(paths.templates + "/attached_data.S.in"),
                                             {{"TARQEN_ATTACHED_DATA_FILE", assemblerLiteral(paths.attachedData)}}));
    }
}
