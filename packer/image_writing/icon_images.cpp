#include "icon_images.h"

#include <stdint.h>
#include <stdio.h>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "file_io.h"
#include "pack_error.h"

const int iconSizes[7] = {16, 24, 32, 48, 64, 128, 256};

namespace {

void appendLittleEndian(std::string& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendToVector(void* context, void* data, int size) {
    auto* bytes = static_cast<std::string*>(context);
    bytes->append(static_cast<const char*>(data), size);
}

// One size of the picture; sRGB-aware filtering with the alpha channel
// weighting the colours, so transparent edges do not darken.
RgbaImage resized(const RgbaImage& picture, int size) {
    if (picture.width == size) return picture;
    RgbaImage result{size, size, std::vector<unsigned char>(size_t(size) * size * 4)};
    if (!stbir_resize_uint8_srgb(picture.pixels.data(), picture.width, picture.height, 0, result.pixels.data(),
                                 size, size, 0, 4, 3, 0)) {
        failInternally("the icon could not be resized");
    }
    return result;
}

std::string encodePng(const RgbaImage& image) {
    std::string bytes;
    if (!stbi_write_png_to_func(appendToVector, &bytes, image.width, image.height, 4, image.pixels.data(),
                                image.width * 4)) {
        failInternally("the icon could not be encoded as PNG");
    }
    return bytes;
}

}  // namespace

RgbaImage loadIconPicture(const std::string& path) {
    OwnedFile file = openForReading(path);
    if (!file) refuse(path + ": the icon cannot be read");
    unsigned char signature[8] = {};
    size_t got = fread(signature, 1, 8, file.get());
    const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got != 8 || std::string(signature, signature + 8) != std::string(pngSignature, pngSignature + 8)) {
        refuse(path + ": the icon is not a PNG image");
    }
    fseek(file.get(), 0, SEEK_SET);
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_file(file.get(), &width, &height, &channels, 4);
    file.reset();
    if (!pixels) refuse(path + ": the icon is not a readable PNG image: " + stbi_failure_reason());
    RgbaImage picture{width, height, std::vector<unsigned char>(pixels, pixels + size_t(width) * height * 4)};
    stbi_image_free(pixels);
    if (width != height) {
        refuse(path + ": the icon is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels; it must be square");
    }
    if (width < 256) {
        refuse(path + ": the icon is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels; it must have at least 256");
    }
    return picture;
}

IconSet makeIconSet(const std::vector<RgbaImage>& available) {
    const RgbaImage* largest = &available.front();
    for (const RgbaImage& image : available)
        if (image.width > largest->width) largest = &image;
    auto pictureFor = [&](int size) {
        for (const RgbaImage& image : available)
            if (image.width == size) return resized(image, size);
        return resized(*largest, size);
    };
    IconSet set;
    std::string& group = set.group;
    appendLittleEndian(group, 0, 2);  // reserved
    appendLittleEndian(group, 1, 2);  // type: icon
    appendLittleEndian(group, 7, 2);  // count
    uint32_t id = 1;
    for (int size : iconSizes) {
        std::string png = encodePng(pictureFor(size));
        appendLittleEndian(group, size == 256 ? 0 : size, 1);
        appendLittleEndian(group, size == 256 ? 0 : size, 1);
        appendLittleEndian(group, 0, 1);  // colour count
        appendLittleEndian(group, 0, 1);  // reserved
        appendLittleEndian(group, 0, 2);  // planes
        appendLittleEndian(group, 32, 2);  // bits per pixel
        appendLittleEndian(group, static_cast<uint32_t>(png.size()), 4);
        appendLittleEndian(group, id++, 2);
        set.images.push_back(std::move(png));
    }
    return set;
}

void writeIconSet(const IconSet& set, const std::string& directory) {
    for (size_t i = 0; i < set.images.size(); ++i) {
        writeWholeFile(directory + "/icon_" + std::to_string(iconSizes[i]) + ".png", set.images[i]);
    }
    writeWholeFile(directory + "/icon_group.bin", set.group);
}
