// Writes a packed executable from a launcher image: the one way an image is
// made, for a pack, for tarqen_add_launcher() and for tarqen.exe alike.
//
// The launcher image is a complete executable that tarqen's own build
// linked once per subsystem, with every section page-aligned in the file
// (file alignment 4096, like the section alignment), a placeholder settings
// record at the start of its .tarqen section and no resources. The writer
// keeps its bytes, fills in the record, and appends two sections behind the
// last one:
//   .payload  the attached data, as it is: file offset and address both
//             page-aligned, so that the loader maps it instead of copying it
//   .rsrc     the icon group and its images, the version block, the manifest
// then sets the header fields that change (section count, size of the
// initialized data and of the image, the resource directory) and the image
// checksum. The same inputs give the same bytes on every host.
#pragma once

#include <string>

#include "icon_images.h"
#include "image_settings.h"

// The section the attached data lies in.
extern const char* const attachedDataSectionName;

// Writes outputPath (created or emptied). A launcher image that is not one
// of this layout is an internal failure naming the file (it comes with the
// packer, not from the user); attached data too large for an image is
// refused (exit 1).
void writePackedImage(const std::string& launcherImagePath, const ImageSettings& settings, const IconSet& icon,
                      const std::string& attachedDataPath, const std::string& outputPath);
