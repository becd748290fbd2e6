// The version resource of a launcher executable: the fixed part and one
// language-neutral UTF-16 string table with the product's six strings, in
// the layout the system's version functions read.
#pragma once

#include <string>

#include "image_settings.h"

// The resource's bytes for the settings: file and product version are the
// settings' four-part file version; ProductName and InternalName the
// product, OriginalFilename and FileDescription "<product>.exe",
// ProductVersion and FileVersion the four parts; "Translation" language 0,
// code page 1200.
std::string versionBlockResource(const ImageSettings& settings);
