#include "installation.h"

#include "file_system.h"
#include "pack_error.h"
#include "process.h"

namespace {

const char* imageName(bool console) { return console ? "launcher-console.exe" : "launcher-gui.exe"; }

}  // namespace

#if defined(TARQEN_LAUNCHER_IMAGES)

std::string launcherImagePath(bool console) { return std::string(TARQEN_LAUNCHER_IMAGES) + "/" + imageName(console); }

const char* missingFilesRemedy() { return "run ./tarqen setup"; }

std::string missingToolRemedy(const std::string&) { return "./tarqen setup installs it"; }

#elif defined(TARQEN_LAUNCHER_IMAGES_FROM_PACKER)

// Relative to the packer's own folder, so that the installed files work
// from whatever prefix they were installed to, for every user alike.
std::string launcherImagePath(bool console) {
    std::string packer = ownExecutablePath();
    if (packer.empty()) failInternally("/proc/self/exe: the packer's own path cannot be read");
    return packer.substr(0, lastPathSeparator(packer) + 1) + TARQEN_LAUNCHER_IMAGES_FROM_PACKER + "/" +
           imageName(console);
}

const char* missingFilesRemedy() { return "reinstall the tarqen package"; }

std::string missingToolRemedy(const std::string& tool) {
    return "install the Debian package that has " + tool;
}

#else
#error "TARQEN_LAUNCHER_IMAGES names the images of the build tree, TARQEN_LAUNCHER_IMAGES_FROM_PACKER the installed ones"
#endif
