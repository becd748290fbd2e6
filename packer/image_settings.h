// The values an executable is built with, checked once for every route into
// an image: the packer's own link and tarqen_add_launcher() in CMake, which
// runs the packer's image-sources command. What one route refuses, the other
// cannot build.
#pragma once

#include <string>

// The values as the user gave them; empty means the default.
struct ImageRequest {
    std::string product;
    std::string version;
    std::string fileVersion;
    std::string targetSpec;
    std::string manifestName;
};

// The values the executable is built with.
struct ImageSettings {
    std::string targetSpec;
    std::string product;
    std::string version;
    int fileVersion[4];
    std::string manifestName;
};

extern const char* const defaultTargetSpec;

// Checks every value and fills in the defaults; refuses (exit 1) with a
// message naming the option: text that a manifest, a version block or a wide
// string cannot hold (controls, U+FFFE, U+FFFF, surrogates, bytes that are
// not UTF-8), a product that cannot be a file name or that gives a level of
// the target directory which Windows would change, a target spec that can
// never expand, a file version part above 65535, and a manifest name outside
// A-Z a-z 0-9 . _ -.
ImageSettings checkImageSettings(const ImageRequest& request);

// The manifest's assembly name made from a product: every character outside
// A-Z a-z 0-9 . _ - becomes '_'; when none of the product's own characters is
// left, a fixed name.
std::string manifestNameFor(const std::string& product);
