#include "failed_fill.h"

#include <windows.h>

#include "fresh_directory.h"
#include "run_state.h"
#include "stop.h"

static const wchar_t* fillMark;

void noteFillUnderWay(const wchar_t* markPath) {
    fillMark = markPath;
}

void removeFailedFill() {
    if (fillMark == nullptr || cleanupAllowed == 0) return;
    cleanupTargetDirectory();
    if (GetFileAttributesW(targetDirectory) != INVALID_FILE_ATTRIBUTES) return;
    // The mark kept the levels above from going with the sibling.
    DeleteFileW(fillMark);
    removeCreatedLevels();
}
