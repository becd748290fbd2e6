// The entry of an application folder, read with the packer's own PE reader:
// whether the launcher loads it as a DLL in a host run or starts it as an
// EXE, and what an EXE's version block and icon give as the launcher's own
// when no option gives them.
#pragma once

#include <string>
#include <vector>

#include "icon_images.h"

struct EntryImage {
    bool executable = false;  // an EXE; otherwise a DLL
    bool console = false;     // an EXE of the console subsystem
    // From an EXE's version block; empty where it has none.
    std::string productName;     // the string ProductName of its first table
    std::string productVersion;  // the fixed part's product version, A.B.C.D
    // The images of an EXE's first icon group that could be decoded, square
    // ones only; empty when it has none.
    std::vector<RgbaImage> icons;
};

// Reads the entry file at path. Refuses (exit 1), naming path: a file that
// is no PE image, an image for another machine than x86-64, one that is
// neither a DLL nor an EXE, and an EXE that is neither a GUI nor a console
// program. The defaults are read from EXEs only.
EntryImage readEntryImage(const std::string& path);

// The launcher's version text for an EXE's product version A.B.C.D: A.B.C
// when D is 0, else all four.
std::string versionTextOf(const std::string& productVersion);
