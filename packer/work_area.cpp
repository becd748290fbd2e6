#include "work_area.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack_error.h"

namespace {

// What an interruption must remove: the temporary output and the work
// directory's files. Kept as fixed C strings so that the signal handler can
// use them. Written by the main flow (WorkArea), read by the handler and by
// the main flow's own removal.
struct Leftovers {
    char temporaryOutput[PATH_MAX];
    char workDir[PATH_MAX];
};
Leftovers leftovers;

void removeWorkDir() {
    if (!leftovers.workDir[0]) return;
    if (DIR* dir = opendir(leftovers.workDir)) {
        while (dirent* item = readdir(dir)) {
            if (strcmp(item->d_name, ".") && strcmp(item->d_name, "..")) {
                unlinkat(dirfd(dir), item->d_name, 0);
            }
        }
        closedir(dir);
    }
    rmdir(leftovers.workDir);
    leftovers.workDir[0] = 0;
}

void removeLeftovers() {
    if (leftovers.temporaryOutput[0]) unlink(leftovers.temporaryOutput);
    leftovers.temporaryOutput[0] = 0;
    removeWorkDir();
}

// The work directory holds a few files only, so removing it here is quick;
// the usual signal-safety limits are accepted for opendir in this one place.
void onInterrupt(int signal) {
    removeLeftovers();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void checkOutput(const std::string& output) {
    struct stat info;
    if (stat(directoryOf(output).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        refuse("--output " + output + ": the directory " + directoryOf(output) + " does not exist");
    }
    if (stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) refuse("--output " + output + ": is a directory");
}

void removeLeftoversOnInterrupt() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, onInterrupt);
}

WorkArea::WorkArea(const std::string& output) : output_(output) {
    const char* temporaryRoot = getenv("TMPDIR");
    directory_ = std::string(temporaryRoot && *temporaryRoot ? temporaryRoot : "/tmp") + "/tarqen-pack.XXXXXX";
    if (!mkdtemp(directory_.data())) failInternally(directory_ + ": the work directory cannot be made");
    snprintf(leftovers.workDir, sizeof leftovers.workDir, "%s", directory_.c_str());

    std::string outputName = output.substr(output.rfind('/') + 1);
    temporaryOutput_ = directoryOf(output) + "/." + outputName + ".tmp" + std::to_string(getpid());
    snprintf(leftovers.temporaryOutput, sizeof leftovers.temporaryOutput, "%s", temporaryOutput_.c_str());
}

WorkArea::~WorkArea() { removeLeftovers(); }

void WorkArea::finish() {
    if (rename(temporaryOutput_.c_str(), output_.c_str()) != 0) {
        failInternally(output_ + ": cannot be written: " + strerror(errno));
    }
    leftovers.temporaryOutput[0] = 0;
    removeWorkDir();
}
