#include "own_path.h"

// Not yet.
const wchar_t* getOwnExecutablePath(bool) {
    return L"";
}
const wchar_t* getOwnModuleFileName() {
    return L"";
}
const wchar_t* getContainingDirectory(const wchar_t* path) {
    return path;
}
void resolveFinalPath(wchar_t*, const wchar_t*, size_t) {}
void shortenDirectoryPart(wchar_t*, size_t) {}
