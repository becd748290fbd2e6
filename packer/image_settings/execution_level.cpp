#include "execution_level.h"

#include <strings.h>

#include <vector>

#include "image_settings.h"
#include "pack_error.h"
#include "target_spec_check.h"
#include "target_spec_grammar.h"

namespace {

const char* const administratorLevel = "requireAdministrator";
// A pack without options runs as the user who starts it and extracts below
// that user's own folders: a console tool started from a script must not
// raise a consent prompt at every start.
const char* const defaultLevel = "asInvoker";
const char* const userCacheSpec = "{CACHE_DIR}\\{PRODUCT}\\{VERSION}_{CONTENT_ID}";
const char* const administratorCacheSpec = "C:\\Program Files\\{PRODUCT}\\{VERSION}_{CONTENT_ID}";

// Folders of the system drive that only administrators may write, by their
// usual names and the short names Windows gives them. C:\Windows\Temp is
// not among them: users may create folders there.
const char* const protectedFolders[] = {"Program Files", "Program Files (x86)", "Windows", "PROGRA~1", "PROGRA~2"};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// True when the first levels are C:\Windows\Temp, where users may create
// folders.
bool liesInWindowsTemp(const std::vector<std::string>& levels) {
    return levels.size() > 1 && strcasecmp(levels[0].c_str(), "Windows") == 0 &&
           strcasecmp(levels[1].c_str(), "Temp") == 0;
}

// True when levels begin in a folder that only administrators write.
bool liesInProtectedFolder(const std::vector<std::string>& levels) {
    if (levels.empty() || liesInWindowsTemp(levels)) return false;
    for (const char* folder : protectedFolders) {
        if (strcasecmp(levels[0].c_str(), folder) == 0) return true;
    }
    return false;
}

// The text that every expansion of the template begins with: literal text
// and the build-time placeholders, up to the first placeholder that only a
// start can fill in (or an unknown one), under the launcher's grammar. When
// such a placeholder cut the text, only its complete levels are fixed.
std::string fixedLeadingText(const std::string& spec, const std::string& product, const std::string& version) {
    BuildTimeExpansion fixed = expandBuildTimePlaceholders(spec, product, version, nullptr);
    if (fixed.complete) return fixed.text;
    size_t separator = fixed.text.find_last_of("\\/");
    return separator == std::string::npos ? "" : fixed.text.substr(0, separator + 1);
}

// "{A} or {B}": what a template for a standard user begins with.
std::string userFolderPlaceholders() {
    return "{" + std::string(placeholderFor(valueCacheFolder).name) + "} or {" +
           placeholderFor(valueTemporaryFolder).name + "}";
}

// The levels below the drive root of an absolute path on drive C:, as
// Windows resolves them: empty and "." levels dropped, ".." going up,
// trailing dots and blanks removed. Empty for any other path: a relative
// one depends on the current directory, another drive is no system drive
// by its usual name.
std::vector<std::string> levelsOnDriveC(std::string path) {
    std::vector<std::string> levels;
    if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0) path = path.substr(4);
    if (path.size() < 3 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':' || !isSeparator(path[2])) {
        return levels;
    }
    size_t start = 3;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        std::string level = path.substr(start, end - start);
        start = end + 1;
        if (level == "..") {
            if (!levels.empty()) levels.pop_back();
            continue;
        }
        while (!level.empty() && (level.back() == '.' || level.back() == ' ')) level.pop_back();
        if (!level.empty()) levels.push_back(level);
    }
    return levels;
}

}  // namespace

std::string checkExecutionLevel(const std::string& level) {
    if (level.empty()) return defaultLevel;
    for (const char* known : {administratorLevel, "highestAvailable", "asInvoker"}) {
        if (level == known) return level;
    }
    refuse("--execution-level " + level + ": must be requireAdministrator, highestAvailable or asInvoker");
}

std::string defaultTargetSpecFor(const std::string& level, bool cache) {
    if (cache) return level == administratorLevel ? administratorCacheSpec : userCacheSpec;
    return level == administratorLevel ? administratorTargetSpec : defaultTargetSpec;
}

void refuseSharedCacheLevel(const std::string& targetSpec, const std::string& level) {
    if (level != "highestAvailable") return;
    refuse("--target-spec " + targetSpec + ": with --cache and --execution-level highestAvailable a start runs "
           "with or without administrator rights, and no cache folder is writable by a standard user yet closed "
           "to one; choose requireAdministrator or asInvoker");
}

void refuseUserWritableCache(const std::string& targetSpec, const std::string& level, const std::string& product,
                             const std::string& version) {
    if (level != administratorLevel) return;
    size_t lastSeparator = targetSpec.find_last_of("\\/");
    BuildTimeExpansion parent = expandBuildTimePlaceholders(
        lastSeparator == std::string::npos ? "" : targetSpec.substr(0, lastSeparator), product, version, nullptr);
    if (parent.complete && liesInProtectedFolder(levelsOnDriveC(parent.text))) return;
    refuse("--target-spec " + targetSpec + ": with --cache and --execution-level " + level +
           " an elevated start loads from the cache, so the levels in front of the last must be fixed and lie in "
           "C:\\Program Files, C:\\Program Files (x86) or C:\\Windows, which a standard user cannot write");
}

void refuseUnwritableTargetSpec(const std::string& targetSpec, const std::string& level, const std::string& product,
                                const std::string& version) {
    if (level == administratorLevel) return;
    std::vector<std::string> levels = levelsOnDriveC(fixedLeadingText(targetSpec, product, version));
    if (liesInProtectedFolder(levels)) {
        refuse("--target-spec " + targetSpec + ": lies in C:\\" + levels[0] + ", which a standard user cannot "
               "write, and with --execution-level " + level + " a standard user runs the launcher without "
               "administrator rights; begin the template with " + userFolderPlaceholders());
    }
}
