#include "version_block.h"

#include <stdint.h>

#include <utility>
#include <vector>

#include "pack_error.h"
#include "text_encoding.h"

namespace {

void appendUnits(std::string& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void padTo4(std::string& bytes) {
    while (bytes.size() % 4) bytes += '\0';
}

std::string utf16z(const std::string& utf8) {
    std::u16string units;
    if (!utf8ToUtf16(utf8, units)) failInternally("a setting that is not UTF-8 reached the version block");
    std::string bytes;
    for (char16_t unit : units) appendUnits(bytes, unit, 2);
    appendUnits(bytes, 0, 2);
    return bytes;
}

// One node of the block: wLength, wValueLength, wType, the key, padding to
// 32 bits, the value, padding, the children. valueLength counts bytes for
// binary values and UTF-16 units (its NUL included) for text; a node's
// length covers its own padding but not the padding behind its last child.
std::string node(const std::string& key, const std::string& value, uint16_t valueLength, bool text,
                 const std::vector<std::string>& children) {
    std::string body;
    appendUnits(body, 0, 2);  // wLength, set below
    appendUnits(body, valueLength, 2);
    appendUnits(body, text ? 1 : 0, 2);
    body += utf16z(key);
    padTo4(body);
    body += value;
    for (const std::string& child : children) {
        padTo4(body);
        body += child;
    }
    size_t length = body.size();
    body[0] = static_cast<char>(length & 0xFF);
    body[1] = static_cast<char>(length >> 8);
    return body;
}

std::string stringNode(const std::string& key, const std::string& value) {
    std::string units = utf16z(value);
    return node(key, units, static_cast<uint16_t>(units.size() / 2), true, {});
}

}  // namespace

std::string versionBlockResource(const ImageSettings& settings) {
    std::string version;
    for (int i = 0; i < 4; ++i) version += (i ? "." : "") + std::to_string(settings.fileVersion[i]);
    uint32_t mostSignificant = uint32_t(settings.fileVersion[0]) << 16 | uint32_t(settings.fileVersion[1]);
    uint32_t leastSignificant = uint32_t(settings.fileVersion[2]) << 16 | uint32_t(settings.fileVersion[3]);

    std::string fixed;
    appendUnits(fixed, 0xFEEF04BD, 4);  // signature
    appendUnits(fixed, 0x00010000, 4);  // structure version 1.0
    for (int twice = 0; twice < 2; ++twice) {  // file version, then product version
        appendUnits(fixed, mostSignificant, 4);
        appendUnits(fixed, leastSignificant, 4);
    }
    appendUnits(fixed, 0x3F, 4);  // flags mask
    appendUnits(fixed, 0, 4);     // flags
    appendUnits(fixed, 4, 4);     // VOS__WINDOWS32
    appendUnits(fixed, 1, 4);     // VFT_APP
    appendUnits(fixed, 0, 4);     // subtype
    appendUnits(fixed, 0, 8);     // file date

    std::string exe = settings.product + ".exe";
    std::string table = node("000004b0", "", 0, true,
                             {stringNode("ProductName", settings.product), stringNode("ProductVersion", version),
                              stringNode("FileVersion", version), stringNode("OriginalFilename", exe),
                              stringNode("InternalName", settings.product), stringNode("FileDescription", exe)});
    std::string translation;
    appendUnits(translation, 0x0000, 2);
    appendUnits(translation, 0x04B0, 2);
    std::string strings = node("StringFileInfo", "", 0, true, {table});
    std::string variables = node("VarFileInfo", "", 0, true, {node("Translation", translation, 4, false, {})});
    return node("VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false, {strings, variables});
}
