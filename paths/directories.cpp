#include "directories.h"

// Not yet.
bool ensureDirectory(const wchar_t*) {
    return true;
}
void createDirectoryChain(const wchar_t*) {}
bool removeDirectoryTree(const wchar_t*) {
    return true;
}
