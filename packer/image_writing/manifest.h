// The application manifest of a launcher executable (resource 24, id 1):
// the assembly name and the execution level are the settings', the rest
// is the same for every image.
#pragma once

#include <string>

#include "image_settings.h"

// The manifest's UTF-8 text, one line.
std::string manifestText(const ImageSettings& settings);

// text as an XML attribute value: & < > " ' as entities.
std::string xmlLiteral(const std::string& text);
