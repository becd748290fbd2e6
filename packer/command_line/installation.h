// Where this packer finds the launcher images it writes executables from,
// and what a user does when one of them or a tool is missing.
// installation.cpp is compiled once for the packer of the build tree (the
// images of out/windows) and once for the installed packer (the images
// found from the packer's own location).
#pragma once

#include <string>

// The launcher image of the console or the GUI subsystem.
std::string launcherImagePath(bool console);

// The remedy for a missing or damaged launcher image, after "; ".
const char* missingFilesRemedy();

// The remedy for a tool that could not be started, in parentheses.
std::string missingToolRemedy(const std::string& tool);
