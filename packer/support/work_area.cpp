#include "work_area.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <optional>
#include <vector>

#include "file_io.h"
#include "file_system.h"
#include "pack_error.h"
#include "process.h"

namespace {

// What an interruption must remove: the temporary output and the work
// directory. Kept as fixed C strings so that the handler can reach them
// without the main flow's objects. Written by the main flow (WorkArea),
// read by the handler.
struct Leftovers {
    char temporaryOutput[4096];
    char workDir[4096];
};
Leftovers leftovers;

void forget(char* leftover) { leftover[0] = 0; }

void remember(char (&leftover)[4096], const std::string& path) { snprintf(leftover, sizeof leftover, "%s", path.c_str()); }

// The work directory holds a few files only, so removing it here is quick;
// the usual limits of an interruption handler are accepted for the
// removal's calls in this one place.
void onInterrupt() {
    if (leftovers.temporaryOutput[0]) removeFile(leftovers.temporaryOutput);
    if (leftovers.workDir[0]) removeTree(leftovers.workDir);
}

const char* const workPrefix = "tarqen-pack";
// In each work directory, naming the run that made it (processIdentity()).
const char* const ownerMarkName = "owner";
const char* const ownerMarkTag = "tarqen work area of ";

std::string ownerMarkOf(const std::string& directory) { return directory + "/" + ownerMarkName; }

// A run that ended by a signal it cannot catch (SIGKILL, a crash, the
// machine's end) left its work directory, with the copies of the
// certificates and the half-made image: a later run removes each that is
// this user's own and private, carries a mark, and whose run is gone. A
// directory without the mark is never touched: it is another program's, or
// one whose run is only now making it.
void removeDeadWorkAreas() {
    std::string root = temporaryRoot();
    OpenDirectory folder(root);
    std::vector<DirectoryItem> items;
    if (!folder.isOpen() || !folder.list(items)) return;
    std::string prefix = std::string(workPrefix) + ".";
    for (const DirectoryItem& item : items) {
        if (item.kind != PathKind::directory || item.name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string directory = root + "/" + item.name;
        if (!isOwnPrivateDirectory(directory)) continue;
        std::optional<std::string> mark = readWholeFile(ownerMarkOf(directory));
        if (!mark || mark->compare(0, strlen(ownerMarkTag), ownerMarkTag) != 0) continue;
        std::string identity = mark->substr(strlen(ownerMarkTag));
        if (!identity.empty() && identity.back() == '\n') identity.pop_back();
        if (!processIsAlive(identity)) removeTree(directory);
    }
}

// The work directory, made after the dead ones are gone, with its mark.
TemporaryDirectory markedWorkDirectory() {
    removeDeadWorkAreas();
    TemporaryDirectory directory = TemporaryDirectory::forWork(workPrefix, ": the work directory cannot be made");
    writeWholeFile(ownerMarkOf(directory.path()), ownerMarkTag + processIdentity() + "\n", 0600);
    return directory;
}

}  // namespace

void checkOutput(const std::string& output) {
    if (pathInfo(directoryOf(output)).kind != PathKind::directory) {
        refuse("--output " + output + ": the directory " + directoryOf(output) + " does not exist");
    }
    if (pathInfo(output).kind == PathKind::directory) refuse("--output " + output + ": is a directory");
}

void removeLeftoversOnInterrupt() { onInterruption(onInterrupt); }

WorkArea::WorkArea(const std::string& output)
    : output_(output),
      directory_(markedWorkDirectory()),
      temporaryOutput_(TemporaryFile::createdBeside(output)) {
    remember(leftovers.workDir, directory_.path());
    remember(leftovers.temporaryOutput, temporaryOutput_.path());
}

WorkArea::~WorkArea() {
    forget(leftovers.temporaryOutput);
    forget(leftovers.workDir);
}

void WorkArea::fillFrom(const std::string& from) {
    if (!copyFileContent(from, temporaryOutput())) {
        failInternally(temporaryOutput() + ": cannot be written: " + strerror(errno));
    }
}

void WorkArea::finish() {
    if (!temporaryOutput_.commitAs(output_)) failInternally(output_ + ": cannot be written: " + strerror(errno));
    forget(leftovers.temporaryOutput);
    directory_.remove();
    forget(leftovers.workDir);
}
