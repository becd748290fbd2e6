// The executable's icon: seven PNG images of one picture, 16 to 256 pixels,
// and the icon group record that lists them.
#pragma once

#include <string>
#include <vector>

struct RgbaImage {
    int width;
    int height;
    std::vector<unsigned char> pixels;  // 8 bits per channel, rows top to bottom
};

// The icon sizes in the order of the group; image ids are 1 to 7 in this order.
extern const int iconSizes[7];

// Reads the picture of --icon: a square PNG of at least 256 pixels, else
// refused (exit 1).
RgbaImage loadIconPicture(const std::string& path);

// The seven PNG images (RGBA, 8 bits per channel), in the order of
// iconSizes, and the group resource that lists them as ids 1 to 7: 32 bits
// per pixel, colour count 0, planes 0, the 256-pixel entry with 0 as width
// and height.
struct IconSet {
    std::vector<std::string> images;
    std::string group;
};

// The set from the images of an icon: each size from the image of exactly
// that size where there is one, else resized from the largest. available
// holds square images only, at least one (a picture of --icon, an EXE's own
// icon, or the default one).
IconSet makeIconSet(const std::vector<RgbaImage>& available);

// Writes the set as icon_<size>.png and icon_group.bin into directory.
void writeIconSet(const IconSet& set, const std::string& directory);
