#include "launcher_messages.h"

// Indexed by LauncherMessage; the static_assert below keeps the two in step.
static const char* const messageTexts[] = {
    "Error, couldn't find attached data header.",
    "Error, couldn't decode attached data.",
    "Error, couldn't unpack file to target path.",
    "Error, couldn't allocate memory.",
    "Error, load DLL.",
    "Error, DLL entry point not found.",
    "Error, couldn't launch child",
    "Error, failed to register signal handler.",
    "Error, couldn't runtime expand spec '%s'.",
    "Error, failed to open '%s' for writing.",
    "Error, TARQEN_EXTRACTION_BASE is '%s', not an absolute folder (X:\\... or \\\\server\\share...).",
    "Error, TARQEN_CACHE is '%s', not one of list, remove, list-all, remove-all.",
};
static_assert(sizeof messageTexts / sizeof messageTexts[0] == launcherMessageCount,
              "every LauncherMessage has its text");

const char* launcherMessageText(LauncherMessage message) {
    return messageTexts[message];
}
