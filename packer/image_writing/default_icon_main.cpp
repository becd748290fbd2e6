// tarqen-default-icon DIRECTORY: writes the default icon's images and group
// record (for launchers that CMake links) and the picture itself, tarqen.png.
#include <stdio.h>

#include <stb_image_write.h>

#include "default_icon_art.h"
#include "pack_error.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tarqen-default-icon DIRECTORY\n");
        return 1;
    }
    try {
        RgbaImage picture = drawDefaultIcon();
        writeIconSet(makeIconSet({picture}), argv[1]);
        std::string path = std::string(argv[1]) + "/tarqen.png";
        if (!stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.pixels.data(), picture.width * 4)) {
            failInternally(path + ": cannot be written");
        }
    } catch (const PackError& error) {
        fprintf(stderr, "tarqen-default-icon: %s\n", error.message.c_str());
        return error.exitCode;
    }
    return 0;
}
