// The values an executable is built with, checked once for every route into
// an image: a pack and tarqen_add_launcher() in CMake, which
// runs the packer's check-image command. What one route refuses, the other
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
    std::string executionLevel;
    bool console = false;
    bool entryIsExecutable = false;
    // --parallel-extraction: the frame count as given (the option without
    // '=N' gives the default count); empty without the option.
    std::string parallelExtraction;
    // --cache: starts keep their extraction, named by the content id.
    bool cache = false;
};

// The values the executable is built with.
struct ImageSettings {
    std::string targetSpec;
    std::string product;
    std::string version;
    int fileVersion[4];
    std::string manifestName;
    // requestedExecutionLevel of the manifest.
    std::string executionLevel;
    // The console subsystem (entry wmain) instead of the GUI one.
    bool console;
    // The application is an EXE that the launcher starts as its child,
    // instead of a DLL that a host run loads.
    bool entryIsExecutable;
    // The stream's frame count and the launcher's most workers, 2 to 64;
    // 0: one frame, built without parallel extraction.
    int extractionWorkers;
    // The starts keep their extraction in a cache directory that the target
    // spec names by {CONTENT_ID}.
    bool keepsCache;
    // --parallel-extraction without a count: a packed folder picks the count
    // (extractionWorkers holds the count without a folder).
    bool extractionFramesPicked;
};

// The target spec without --target-spec: below the user's local application
// data folder, and under Program Files for requireAdministrator.
extern const char* const defaultTargetSpec;
extern const char* const administratorTargetSpec;

// Checks every value and fills in the defaults; refuses (exit 1) with a
// message naming the option: text that a manifest, a version block or a wide
// string cannot hold (controls, U+FFFE, U+FFFF, surrogates, bytes that are
// not UTF-8), a product that cannot be a file name or that gives a level of
// the target directory which Windows would change, a target spec that can
// never expand, a file version part above 65535, and a manifest name outside
// A-Z a-z 0-9 . _ -, an unknown execution level, for a level without
// administrator rights a target spec in a folder only administrators write,
// and a frame count of parallel extraction outside 2 to 64.
ImageSettings checkImageSettings(const ImageRequest& request);

// The decimal number text of option, low to high; anything else is refused
// (exit 1): "<option> <text>: must be a number from <low> to <high>".
int parseNumber(const std::string& option, const std::string& text, int low, int high);

// The manifest's assembly name made from a product: every character outside
// A-Z a-z 0-9 . _ - becomes '_'; when none of the product's own characters is
// left, a fixed name.
std::string manifestNameFor(const std::string& product);
