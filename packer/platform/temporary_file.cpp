#include "temporary_file.h"

#include <errno.h>

#include "file_system.h"
#include "pack_error.h"
#include "process.h"

TemporaryFile TemporaryFile::besideOutput(const std::string& output) {
    return TemporaryFile(output + ".tmp" + std::to_string(processId()));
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
