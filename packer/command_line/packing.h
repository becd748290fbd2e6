// The pack command's work: the folder (or a ready-made attached data file)
// and the options in, one executable out.
#pragma once

#include <string>

#include "image_settings.h"
#include "signing.h"

// What the command line asked for, its own checks passed.
struct PackOptions {
    std::string appDir, entry, output, icon, attachedData;
    ImageRequest image;
    int level = 19, windowLog = 27, threads = 0;
    SigningOptions signing;
    bool signPayload = false;  // the folder's unsigned PE files are signed into the packed copy
    bool windowed = false;
    bool quiet = false;
    // An import that neither the folder nor Windows provides refuses the
    // pack (exit 1) instead of a warning.
    bool strict = false;
};

// Order of the work: every check of the input first (nothing is written
// before all have passed), then the icon, the compression of the folder
// into the attached data, and the image written from the launcher image
// around it, into the work area's temporary name that becomes the output
// at the very end.
// Prints the summary unless quiet; returns the exit status.
int packApplication(const PackOptions& options);

// The attached data of a folder alone, for tarqen_add_launcher() in CMake
// (tarqen_add_attached_data): the file that a pack of the same folder, entry
// and options carries, written under a temporary name first.
struct AttachedDataOptions {
    std::string appDir, entry, output;
    int level = 19;
    int frames = 0;  // 0: one frame; else --parallel-extraction's count
};
int writeAttachedDataFile(const AttachedDataOptions& options);
