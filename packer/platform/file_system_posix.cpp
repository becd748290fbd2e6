// The file system on POSIX: the calls as the packer has always made them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>

#include "file_io.h"
#include "file_system.h"

namespace {

PathInfo infoOf(const struct stat& info) {
    PathInfo result;
    if (S_ISREG(info.st_mode)) result.kind = PathKind::regularFile;
    else if (S_ISDIR(info.st_mode)) result.kind = PathKind::directory;
    else if (S_ISLNK(info.st_mode)) result.kind = PathKind::symbolicLink;
    else result.kind = PathKind::other;
    result.size = static_cast<uint64_t>(info.st_size);
    return result;
}

PathInfo statResult(int status, const struct stat& info) {
    if (status == 0) return infoOf(info);
    return PathInfo{errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::unreadable, 0};
}

// Removes what dirFd holds, depth first, by handle: links are removed, never followed.
bool removeContents(int dirFd) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    bool removed = true;
    while (dirent* item = readdir(dir)) {
        if (!strcmp(item->d_name, ".") || !strcmp(item->d_name, "..")) continue;
        struct stat info;
        if (fstatat(dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            int child = openat(dirfd(dir), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            removed = child >= 0 && removeContents(child) && removed;
            removed = unlinkat(dirfd(dir), item->d_name, AT_REMOVEDIR) == 0 && removed;
        } else {
            removed = unlinkat(dirfd(dir), item->d_name, 0) == 0 && removed;
        }
    }
    closedir(dir);
    return removed;
}

}  // namespace

OwnedFile openForReading(const std::string& path) { return OwnedFile(fopen(path.c_str(), "rb")); }

OwnedFile createFile(const std::string& path, mode_t mode, bool exclusive) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    OwnedFile file(fdopen(fd, "wb"));
    if (!file) close(fd);
    return file;
}

OwnedFile openForAppending(const std::string& path) { return OwnedFile(fopen(path.c_str(), "ab")); }

bool readAt(FILE* file, uint64_t offset, char* buffer, size_t count, size_t& got) {
    for (;;) {
        ssize_t read = pread(fileno(file), buffer, count, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return false;
        got = static_cast<size_t>(read);
        return true;
    }
}

void adviseSequentialReading(FILE* file) { posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL); }

PathInfo pathInfo(const std::string& path) {
    struct stat info;
    int status = stat(path.c_str(), &info);
    return statResult(status, info);
}

PathInfo linkInfo(const std::string& path) {
    struct stat info;
    int status = lstat(path.c_str(), &info);
    return statResult(status, info);
}

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

bool makeDirectory(const std::string& path, bool ownerOnly) { return mkdir(path.c_str(), ownerOnly ? 0700 : 0755) == 0; }

bool renamePath(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool removeTree(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool removed = removeContents(fd);
    return rmdir(path.c_str()) == 0 && removed;
}

std::string temporaryRoot() {
    const char* root = getenv("TMPDIR");
    std::string path = root && *root ? root : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isOwnPrivateDirectory(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

std::string makeWorkDirectory(const std::string& prefix, std::string& tried) {
    tried = temporaryRoot() + "/" + prefix + ".XXXXXX";
    std::string name = tried;
    return mkdtemp(name.data()) ? name : "";
}

bool isPathSeparator(char c) { return c == '/'; }

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

size_t lastPathSeparator(const std::string& path) { return path.rfind('/'); }

// main() sets the C.UTF-8 locale, whose table covers all of Unicode.
char16_t upperCaseUnit(char16_t unit) { return static_cast<char16_t>(std::towupper(unit)); }

struct OpenDirectory::Native {
    int fd;
};

OpenDirectory::OpenDirectory(std::unique_ptr<Native> native) : native_(std::move(native)) {}

OpenDirectory::OpenDirectory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) native_.reset(new Native{fd});
}

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept : native_(std::move(other.native_)) {}

OpenDirectory::~OpenDirectory() {
    if (native_) close(native_->fd);
}

bool OpenDirectory::isOpen() const { return native_ != nullptr; }

OpenDirectory OpenDirectory::openChild(const std::string& name) const {
    int fd = openat(native_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return OpenDirectory(fd < 0 ? nullptr : std::unique_ptr<Native>(new Native{fd}));
}

bool OpenDirectory::list(std::vector<DirectoryItem>& items) const {
    // The listing reads through a copy of the descriptor: this one stays open for openChild().
    int copy = dup(native_->fd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (!dir) {
        if (copy >= 0) close(copy);
        return false;
    }
    rewinddir(dir);
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        PathInfo kind{PathKind::unreadable, 0};
        if (fstatat(native_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) kind = infoOf(info);
        items.push_back(DirectoryItem{name, kind.kind, kind.size});
    }
    closedir(dir);
    return true;
}
