// Links a launcher executable around a file of attached data, the way the
// Windows build tree links its own launchers: the recipe that CMake wrote
// there names the cross tools, their options and the launcher libraries.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "image_settings.h"

struct LinkRecipe {
    std::string compiler;
    std::string resourceCompiler;
    std::string templates;
    std::vector<std::string> compileOptions;
    std::vector<std::string> includes;
    std::vector<std::string> linkOptions;         // every image
    std::vector<std::string> guiLinkOptions;      // the GUI subsystem, entry wWinMain
    std::vector<std::string> consoleLinkOptions;  // the console subsystem, entry wmain
    std::vector<std::string> libraries;
    std::vector<std::string> consoleLibraries;    // before the others, console images only
};

// Reads the recipe; a missing or incomplete one, or a missing library of
// the subsystem asked for, is an internal failure (exit 2) that names the
// remedy (missingFilesRemedy). A relative templates, include or library
// value is relative to the recipe's folder. With cache, the libraries of
// the cache-library keys, which name the same ones.
LinkRecipe readLinkRecipe(const std::string& path, bool console, bool cache);

// One cross tool run in the background, its output kept in a log file.
struct ToolRun {
    pid_t pid;
    std::string name;
    std::string log;
};

// Writes the generated sources into workDir (which must already hold the
// icon set) and starts what needs no attached data: the resource compiler.
// It runs while the attached data is made.
std::vector<ToolRun> startImageParts(const LinkRecipe& recipe, const ImageSettings& settings,
                                     const std::string& workDir);

// Waits for the parts, then links the executable to outputPath with the
// attached data file, for the console subsystem when console is set, and
// writes its image checksum as the last step; a failing tool is an internal
// failure with its output.
void linkImage(const LinkRecipe& recipe, std::vector<ToolRun>& parts, const std::string& workDir,
               const std::string& attachedDataPath, const std::string& outputPath, bool console);

// Ends the tools still running; safe in a signal handler.
void stopRunningTools();

