#include "app_folder.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "attached_data_format.h"
#include "entry_name_rules.h"
#include "file_system.h"
#include "pack_error.h"

namespace {

// Windows compares names unit by unit after upper-casing each UTF-16 unit.
std::u16string foldCase(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& unit : folded) {
        if (unit < 0xD800 || unit > 0xDFFF) unit = upperCaseUnit(unit);
    }
    return folded;
}

struct Walk {
    std::string appDir;
    std::vector<PackedFile> files;
    // Folded table name of every file and directory, to the path that has it.
    std::map<std::u16string, std::string> foldedNames;
};

void noteFoldedName(Walk& walk, const std::u16string& name, const std::string& path) {
    auto [place, fresh] = walk.foldedNames.emplace(foldCase(name), path);
    if (!fresh) {
        refuse(path + ": differs from " + place->second +
               " only in letter case; on Windows one would overwrite the other");
    }
}

std::u16string tableName(const std::string& relative, const std::string& path) {
    std::u16string name;
    if (!utf8ToUtf16(relative, name)) refuse(path + ": the name is not valid UTF-8");
    std::replace(name.begin(), name.end(), u'/', u'\\');
    if (name.size() > entryNameMaxUnits) {
        refuse(path + ": the name is " + std::to_string(name.size()) +
               " UTF-16 units long; the limit is 4095");
    }
    return name;
}

// Walks by directory handles, so that a tree deeper than the system's path
// limit still reaches the name checks (and is refused there).
void walkDirectory(Walk& walk, const OpenDirectory& dir, const std::string& relativeDir) {
    std::string dirPath = relativeDir.empty() ? walk.appDir : walk.appDir + "/" + relativeDir;
    std::vector<DirectoryItem> items;
    if (!dir.list(items)) refuse(dirPath + ": cannot be read");
    std::sort(items.begin(), items.end(),
              [](const DirectoryItem& a, const DirectoryItem& b) { return a.name < b.name; });
    for (const DirectoryItem& item : items) {
        const std::string& component = item.name;
        std::string relative = relativeDir.empty() ? component : relativeDir + "/" + component;
        std::string path = walk.appDir + "/" + relative;
        if (item.kind == PathKind::unreadable) refuse(path + ": cannot be read");
        if (item.kind == PathKind::symbolicLink) {
            refuse(path + ": is a symbolic link; only regular files and directories can be packed");
        }
        if (item.kind != PathKind::directory && item.kind != PathKind::regularFile) {
            refuse(path + ": is not a regular file or directory");
        }
        checkWindowsName(component, path);
        std::u16string name = tableName(relative, path);
        noteFoldedName(walk, name, path);
        if (item.kind == PathKind::directory) {
            OpenDirectory child = dir.openChild(component);
            if (!child.isOpen()) refuse(path + ": cannot be read");
            walkDirectory(walk, child, relative);
        } else {
            walk.files.push_back(PackedFile{path, relative, name, item.size});
        }
    }
}

// The entry as a relative path inside APPDIR: "." levels dropped, ".." and
// absolute paths refused.
std::string normaliseEntry(const std::string& entry) {
    if (entry.empty() || isAbsolutePath(entry)) refuse("--entry " + entry + ": must be a path relative to APPDIR");
    std::string result;
    size_t start = 0;
    while (start <= entry.size()) {
        size_t end = start;
        while (end < entry.size() && !isPathSeparator(entry[end])) ++end;
        std::string level = entry.substr(start, end - start);
        if (level == "..") refuse("--entry " + entry + ": must name a file inside APPDIR");
        if (!level.empty() && level != ".") result += (result.empty() ? "" : "/") + level;
        start = end + 1;
    }
    if (result.empty()) refuse("--entry " + entry + ": must name a file inside APPDIR");
    return result;
}

}  // namespace

// The shared name rules, on the UTF-16 form of the level; a level that is
// not valid UTF-8 passes here and is refused with its own message when the
// table name is made.
void checkWindowsName(const std::string& component, const std::string& path) {
    std::u16string units;
    if (!utf8ToUtf16(component, units)) return;
    NameCheck check = checkNameComponent(units.data(), units.size());
    char16_t unit = check.unit < units.size() ? units[check.unit] : 0;
    switch (check.fault) {
    case nameFaultNone:
        return;
    case nameFaultControlUnit: {
        char code[8];
        snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(unit));
        refuse(path + ": the name holds the control character " + code + ", which Windows does not allow");
    }
    case nameFaultBackslash:
        refuse(path + ": the name holds a backslash, which Windows reads as a directory separator");
    case nameFaultReservedCharacter:
        refuse(path + ": the name holds the character " + static_cast<char>(unit) + ", which Windows does not allow");
    case nameFaultTrailingDot:
        refuse(path + ": the name ends with a dot, which Windows drops");
    case nameFaultTrailingBlank:
        refuse(path + ": the name ends with a blank, which Windows drops");
    case nameFaultDeviceName:
        refuse(path + ": " + check.device + " is a device name on Windows, not a file");
    case nameFaultEmptyComponent:
    case nameFaultDotComponent:
        refuse(path + ": the name is empty, . or .., which Windows cannot hold as a file");
    }
}

std::vector<PackedFile> scanAppFolder(const std::string& appDir, const std::string& entry) {
    PathKind appDirKind = pathInfo(appDir).kind;
    if (appDirKind == PathKind::missing || appDirKind == PathKind::unreadable) refuse(appDir + ": no such directory");
    if (appDirKind != PathKind::directory) refuse(appDir + ": is not a directory");
    std::string entryRelative = normaliseEntry(entry);
    std::string entryPath = appDir + "/" + entryRelative;

    Walk walk;
    walk.appDir = appDir;
    OpenDirectory root(appDir);
    if (!root.isOpen()) refuse(appDir + ": cannot be read");
    walkDirectory(walk, root, "");
    if (walk.files.empty()) refuse(appDir + ": holds no files");
    PathKind entryKind = linkInfo(entryPath).kind;
    if (entryKind == PathKind::missing || entryKind == PathKind::unreadable) {
        refuse(entryPath + ": the entry does not exist");
    }

    auto isEntry = [&](const PackedFile& file) { return file.relative == entryRelative; };
    auto found = std::find_if(walk.files.begin(), walk.files.end(), isEntry);
    if (found == walk.files.end()) refuse(entryPath + ": the entry is not a regular file");
    // The names were sorted level by level while walking; the table order is
    // the byte order of the whole relative name.
    std::vector<PackedFile> ordered{*found};
    walk.files.erase(found);
    std::sort(walk.files.begin(), walk.files.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.relative < b.relative; });
    ordered.insert(ordered.end(), walk.files.begin(), walk.files.end());
    return ordered;
}
