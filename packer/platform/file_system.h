// What the packer asks of the file system besides reading and writing
// files (file_io.h): what a path is, directories, renames and removals, and
// the shape of a path on this host. One implementation per host
// (file_system_posix.cpp, file_system_windows.cpp), chosen by the build;
// paths are UTF-8 on both, and every failure leaves errno saying why, so
// that a message can name the reason in one way on both hosts.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

enum class PathKind {
    missing,
    regularFile,
    directory,
    symbolicLink,  // a link of any kind (on Windows, a reparse point)
    other,         // a device, a pipe, a socket
    unreadable,    // it exists, but what it is cannot be read
};

struct PathInfo {
    PathKind kind = PathKind::missing;
    uint64_t size = 0;  // of a regular file
};

// What path is, following links (a link to a file is a file).
PathInfo pathInfo(const std::string& path);

// What path itself is: a link is a link.
PathInfo linkInfo(const std::string& path);

// The absolute path of an existing file, its links resolved; empty when
// it cannot be resolved.
std::string absolutePath(const std::string& path);

// Makes the directory path; with ownerOnly, only its owner can read it (it
// may hold a password). False when it cannot be made (errno EEXIST when
// something is there already).
bool makeDirectory(const std::string& path, bool ownerOnly);

// Renames from to to, replacing a file that to names.
bool renamePath(const std::string& from, const std::string& to);

// Removes one file; false when it cannot be removed.
bool removeFile(const std::string& path);

// Removes the directory path with everything below it, links removed and
// never followed; false when something is left.
bool removeTree(const std::string& path);

// The system's directory for temporary files (TMPDIR, else /tmp, on POSIX),
// without a separator at its end.
std::string temporaryRoot();

// Makes a new private directory (ownerOnly) for one run's work files, named
// <prefix>.<unique> in temporaryRoot(). Empty when none can be made; tried
// names then say where.
std::string makeWorkDirectory(const std::string& prefix, std::string& tried);

// Whether path itself (not a link) is a directory of this user that no one
// else can enter: the only kind a run may take for a work directory that
// an earlier run of its own left.
bool isOwnPrivateDirectory(const std::string& path);

// Whether c separates the levels of a path on this host: '/' everywhere,
// '\' on Windows too.
bool isPathSeparator(char c);

// Whether path names its file from the root rather than from the current
// directory (on Windows, a drive or a share as well).
bool isAbsolutePath(const std::string& path);

// The position of path's last separator, or npos.
size_t lastPathSeparator(const std::string& path);

// Windows compares file names unit by unit after upper-casing each UTF-16
// unit; this is the upper case of one unit by the host's own table.
char16_t upperCaseUnit(char16_t unit);

// One entry of a directory.
struct DirectoryItem {
    std::string name;  // UTF-8 on Windows; the system's bytes on POSIX
    PathKind kind;     // the entry itself, a link not followed
    uint64_t size;     // of a regular file
};

// An open directory, walked by handle where the host has one, so that a
// tree deeper than the system's path limit can still be read level by
// level. Closed when it goes out of scope.
class OpenDirectory {
  public:
    // Opens the directory path; isOpen() is false when it cannot be read.
    explicit OpenDirectory(const std::string& path);
    ~OpenDirectory();
    OpenDirectory(OpenDirectory&& other) noexcept;
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    OpenDirectory& operator=(OpenDirectory&&) = delete;

    bool isOpen() const;
    // The subdirectory name of this one, never through a link.
    OpenDirectory openChild(const std::string& name) const;
    // Every entry but . and .., in the system's order; false when the
    // directory cannot be read.
    bool list(std::vector<DirectoryItem>& items) const;

  private:
    // The host's handle of the directory (a descriptor on POSIX, the full
    // path on Windows); null when it is not open.
    struct Native;
    explicit OpenDirectory(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};
