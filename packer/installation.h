// Where this packer finds the files it links with, and what a user does
// when one of them or a tool is missing. installation.cpp is compiled once
// for the packer of the build tree (the recipe of out/windows) and once for
// the installed packer (the recipe beside the installed libraries, found
// from the packer's own location).
#pragma once

#include <string>

// The link recipe's file.
std::string linkRecipePath();

// The remedy for a missing or incomplete recipe or library, after "; ".
const char* missingFilesRemedy();

// The remedy for a tool that could not be started, in parentheses.
std::string missingToolRemedy(const std::string& tool);
