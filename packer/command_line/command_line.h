// The command line of every command of tarqen-pack: its options, its help
// (which fits a screen) and the checks that need nothing but the options.
// Each parse fills app, whose help main() prints when it is asked for, and
// throws what CLI11 throws for a malformed line; every other refusal is a
// PackError (exit 1).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "image_settings.h"
#include "inspect.h"
#include "packing.h"
#include "signing.h"

PackOptions parsePackCommand(CLI::App& app, int argc, char** argv);
SignRequest parseSignCommand(CLI::App& app, int argc, char** argv);
InspectOptions parseInspectCommand(CLI::App& app, int argc, char** argv);

// The values of one image for tarqen_add_launcher() in CMake, which checks
// them when the project is configured, before a pack writes the image.
ImageRequest parseCheckImageCommand(CLI::App& app, int argc, char** argv);

// The attached data of a folder for tarqen_add_attached_data() in CMake.
AttachedDataOptions parseAttachedDataCommand(CLI::App& app, int argc, char** argv);
