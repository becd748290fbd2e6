#include "installation.h"

#include "file_system.h"
#include "pack_error.h"
#include "process.h"

#if defined(TARQEN_LINK_RECIPE)

std::string linkRecipePath() { return TARQEN_LINK_RECIPE; }

const char* missingFilesRemedy() { return "run ./tarqen setup"; }

std::string missingToolRemedy(const std::string&) { return "./tarqen setup installs it"; }

#elif defined(TARQEN_LINK_RECIPE_FROM_PACKER)

// Relative to the packer's own folder, so that the installed files work
// from whatever prefix they were installed to, for every user alike.
std::string linkRecipePath() {
    std::string packer = ownExecutablePath();
    if (packer.empty()) failInternally("/proc/self/exe: the packer's own path cannot be read");
    return packer.substr(0, lastPathSeparator(packer) + 1) + TARQEN_LINK_RECIPE_FROM_PACKER;
}

const char* missingFilesRemedy() { return "reinstall the tarqen package"; }

std::string missingToolRemedy(const std::string& tool) {
    return "install the Debian package that has " + tool;
}

#else
#error "TARQEN_LINK_RECIPE names the recipe of the build tree, TARQEN_LINK_RECIPE_FROM_PACKER the installed one"
#endif
