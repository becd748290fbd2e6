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

// Writes icon_<size>.png for every size (RGBA, 8 bits per channel) and
// icon_group.bin, the group resource: 32 bits per pixel, colour count 0,
// planes 0, the 256-pixel entry with 0 as width and height.
void writeIconSet(const RgbaImage& picture, const std::string& directory);

// The same from the images of an icon that exists already (an EXE's): each
// size from the image of exactly that size where there is one, else resized
// from the largest. available holds square images only, at least one.
void writeIconSet(const std::vector<RgbaImage>& available, const std::string& directory);
