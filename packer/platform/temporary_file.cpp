#include "temporary_file.h"

#include <errno.h>
#include <string.h>

#include "file_io.h"
#include "file_system.h"
#include "pack_error.h"
#include "process.h"

namespace {

// Names taken by chance are one in 2^64 each: a few tries are all that a
// name that someone else made could cost.
constexpr int temporaryNameTries = 8;

}  // namespace

std::string directoryOf(const std::string& path) {
    size_t slash = lastPathSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

TemporaryFile TemporaryFile::createdBeside(const std::string& output) {
    size_t slash = lastPathSeparator(output);
    std::string stem = directoryOf(output) + "/." + output.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
    int reason = 0;
    for (int attempt = 0; attempt < temporaryNameTries; ++attempt) {
        std::string path = stem + unguessableText();
        OwnedFile created = createFile(path, 0666, true);
        if (created && finishWriting(created)) return TemporaryFile(path);
        reason = errno;
        if (!created && reason != EEXIST) break;
        if (created) removeFile(path);
    }
    refuseValue("--output", "--output " + output + ": cannot be written in " + directoryOf(output) + ": " + strerror(reason));
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) removeFile(path_);
}

bool TemporaryFile::commitAs(const std::string& finalPath) {
    if (renamePath(path_, finalPath)) {
        path_.clear();
        return true;
    }
    // The reason survives the removal.
    int reason = errno;
    removeFile(path_);
    path_.clear();
    errno = reason;
    return false;
}

TemporaryDirectory TemporaryDirectory::forWork(const std::string& prefix, const std::string& problem) {
    std::string tried;
    std::string path = makeWorkDirectory(prefix, tried);
    if (path.empty()) failInternally(tried + problem);
    return TemporaryDirectory(path);
}

TemporaryDirectory::~TemporaryDirectory() {
    if (!path_.empty()) remove();
}

bool TemporaryDirectory::commitAs(const std::string& finalPath) {
    if (renamePath(path_, finalPath)) {
        path_.clear();
        return true;
    }
    int reason = errno;
    remove();
    errno = reason;
    return false;
}

bool TemporaryDirectory::remove() {
    bool removed = removeTree(path_);
    path_.clear();
    return removed;
}
