// The link of an image in tarqen.exe, until the packer writes images
// itself: the Windows build has no cross tools to run, so a pack stops,
// as an internal failure, where it would link (before it writes
// anything), and so does the image-sources command of the CMake route.
#include "image_link.h"
#include "image_sources.h"
#include "pack_error.h"

namespace {

[[noreturn]] void refuseLink() {
    failInternally("tarqen.exe cannot write an executable yet: packing links the launcher with the mingw-w64 "
                   "cross tools, which only the Linux packer runs");
}

}  // namespace

LinkRecipe readLinkRecipe(const std::string&, bool, bool) { refuseLink(); }

std::vector<ToolRun> startImageParts(const LinkRecipe&, const ImageSettings&, const std::string&) { refuseLink(); }

void linkImage(const LinkRecipe&, std::vector<ToolRun>&, const std::string&, const std::string&, const std::string&,
               bool) {
    refuseLink();
}

// No tool runs in this build.
void stopRunningTools() {}

void writeImageSources(const ImageSettings&, const ImageSourcePaths&, const std::string&) { refuseLink(); }
