#include "entry_image.h"

#include <stdio.h>

#include <stb_image.h>

#include "file_io.h"
#include "little_endian.h"
#include "pack_error.h"
#include "pe_image.h"
#include "text_encoding.h"

namespace {

const uint16_t machineAmd64 = 0x8664;
const uint16_t characteristicExecutable = 0x0002, characteristicDll = 0x2000;
const uint16_t subsystemGui = 2, subsystemConsole = 3;
const uint32_t resourceIcon = 3, resourceIconGroup = 14;
// The largest icon image the system draws.
const uint32_t iconSideLimit = 1024;

// count bytes at offset, which the caller has checked to lie within bytes.
uint32_t littleEndian(const std::string& bytes, size_t offset, int count) {
    return static_cast<uint32_t>(readLittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, count));
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::optional<RgbaImage> decodePng(const std::string& data) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(data.data()),
                                                  static_cast<int>(data.size()), &width, &height, &channels, 4);
    if (!pixels) return std::nullopt;
    RgbaImage image{width, height, std::vector<unsigned char>(pixels, pixels + size_t(width) * height * 4)};
    stbi_image_free(pixels);
    return image;
}

// An icon image in the icon format's own bitmap form: a BITMAPINFOHEADER
// whose height counts the colour rows and the mask rows, uncompressed
// colours of 1, 4, 8 (with a palette), 24 or 32 bits, rows bottom-up, then
// the 1-bit mask (set: transparent). 32-bit images carry their alpha; one
// whose alpha is all 0 is drawn by its mask, as the system does.
std::optional<RgbaImage> decodeIconBitmap(const std::string& data) {
    if (data.size() < 40) return std::nullopt;
    uint32_t headerSize = littleEndian(data, 0, 4);
    int32_t width = static_cast<int32_t>(littleEndian(data, 4, 4));
    int32_t doubleHeight = static_cast<int32_t>(littleEndian(data, 8, 4));
    uint32_t bits = littleEndian(data, 14, 2), compression = littleEndian(data, 16, 4);
    uint32_t coloursUsed = littleEndian(data, 32, 4);
    if (headerSize < 40 || headerSize > data.size() || width <= 0 || doubleHeight <= 0 || compression != 0) return std::nullopt;
    int32_t height = doubleHeight / 2;
    if (height <= 0 || uint32_t(width) > iconSideLimit || uint32_t(height) > iconSideLimit) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
    uint64_t paletteSize = bits <= 8 ? (coloursUsed ? coloursUsed : 1u << bits) : 0;
    if (paletteSize > 256) return std::nullopt;
    uint64_t palette = headerSize, colours = palette + paletteSize * 4;
    uint64_t colourStride = (uint64_t(width) * bits + 31) / 32 * 4, maskStride = (uint64_t(width) + 31) / 32 * 4;
    uint64_t mask = colours + colourStride * height;
    bool hasMask = mask + maskStride * height <= data.size();
    if (mask > data.size()) return std::nullopt;
    RgbaImage image{width, height, std::vector<unsigned char>(size_t(width) * height * 4)};
    bool anyAlpha = false;
    for (int32_t row = 0; row < height; ++row) {
        // Bottom-up: the file's first row is the picture's last.
        uint64_t source = colours + colourStride * (height - 1 - row);
        for (int32_t x = 0; x < width; ++x) {
            unsigned char* pixel = &image.pixels[(size_t(row) * width + x) * 4];
            uint32_t b, g, r, a = 255;
            if (bits >= 24) {
                uint64_t at = source + uint64_t(x) * (bits / 8);
                b = static_cast<unsigned char>(data[at]);
                g = static_cast<unsigned char>(data[at + 1]);
                r = static_cast<unsigned char>(data[at + 2]);
                if (bits == 32) a = static_cast<unsigned char>(data[at + 3]);
            } else {
                uint64_t bit = uint64_t(x) * bits;
                uint32_t byte = static_cast<unsigned char>(data[source + bit / 8]);
                uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= paletteSize) return std::nullopt;
                uint64_t entry = palette + index * 4;
                b = static_cast<unsigned char>(data[entry]);
                g = static_cast<unsigned char>(data[entry + 1]);
                r = static_cast<unsigned char>(data[entry + 2]);
            }
            anyAlpha = anyAlpha || (bits == 32 && a != 0);
            pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = a;
        }
    }
    if (bits == 32 && anyAlpha) return image;
    if (!hasMask && bits == 32) return std::nullopt;
    if (!hasMask) return image;
    for (int32_t row = 0; row < height; ++row) {
        uint64_t source = mask + maskStride * (height - 1 - row);
        for (int32_t x = 0; x < width; ++x) {
            bool transparent = (static_cast<unsigned char>(data[source + x / 8]) >> (7 - x % 8)) & 1;
            image.pixels[(size_t(row) * width + x) * 4 + 3] = transparent ? 0 : 255;
        }
    }
    return image;
}

// The images of the first icon group that decode to square pictures; an
// image that does not is left out, as the system would not draw it.
std::vector<RgbaImage> readIcons(const PeImage& image) {
    std::vector<RgbaImage> icons;
    std::optional<std::string> found = findFirstResource(image, resourceIconGroup);
    if (!found || found->size() < 6) return icons;
    const std::string& group = *found;
    uint32_t count = littleEndian(group, 4, 2);
    for (uint32_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
        uint32_t id = littleEndian(group, 6 + 14 * i + 12, 2);
        std::optional<std::string> data = findResource(image, resourceIcon, id);
        if (!data) continue;
        bool png = data->compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
        std::optional<RgbaImage> decoded = png ? decodePng(*data) : decodeIconBitmap(*data);
        if (!decoded || decoded->width != decoded->height || decoded->width <= 0) continue;
        icons.push_back(std::move(*decoded));
    }
    return icons;
}

void readVersionDefaults(const PeImage& image, EntryImage& entry) {
    std::optional<VersionBlock> block = findVersionBlock(image);
    if (!block) return;
    entry.productVersion = block->productVersion;
    for (const auto& [key, value] : block->strings) {
        if (key == u"ProductName" && entry.productName.empty()) entry.productName = utf16ToUtf8(value);
    }
}

}  // namespace

EntryImage readEntryImage(const std::string& path) {
    const std::string must = "; it must be an x86-64 DLL or EXE";
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) refuse(path + ": cannot be read");
    // The machine is known as soon as the file header is, even where the
    // optional header is not the 64-bit one.
    std::optional<uint16_t> machine = peMachine(*bytes);
    if (machine && *machine != 0 && *machine != machineAmd64) {
        refuse(path + ": the entry is a PE image for another machine than x86-64 (machine " + hex(*machine) + ")" +
               must);
    }
    PeImage image = readPeImage(std::move(*bytes), path + ": the entry ", must);
    EntryImage entry;
    if (image.characteristics & characteristicDll) return entry;
    if (!(image.characteristics & characteristicExecutable)) {
        refuse(path + ": the entry is a PE image but neither a DLL nor an EXE" + must);
    }
    if (image.subsystem != subsystemGui && image.subsystem != subsystemConsole) {
        refuse(path + ": the entry is an EXE of subsystem " + std::to_string(image.subsystem) +
               ", neither a GUI nor a console program");
    }
    entry.executable = true;
    entry.console = image.subsystem == subsystemConsole;
    readVersionDefaults(image, entry);
    entry.icons = readIcons(image);
    return entry;
}

std::string versionTextOf(const std::string& productVersion) {
    const std::string zero = ".0";
    size_t last = productVersion.rfind('.');
    if (last != std::string::npos && productVersion.compare(last, std::string::npos, zero) == 0) {
        return productVersion.substr(0, last);
    }
    return productVersion;
}
