#include "level_swap.h"

#include <windows.h>

#include "directory_links.h"
#include "file_tree.h"
#include "process_run.h"

const std::vector<LevelSwapCase> levelSwapCases = {
    {"the directory whose files are being deleted", SwappedLevel::beingEmptied},
    {"the level above it", SwappedLevel::above},
    {"a directory not reached yet", SwappedLevel::ahead},
};

namespace {

// Files of the busy directory: under Wine a removal takes about 0.1 ms per
// file, so the walk stays there long enough to be caught inside.
const int busyFiles = 1000;
const int aheadFiles = 10;

std::string failure(const std::string& what, const std::wstring& path) {
    return what + " " + narrowUtf8(path) + " (error " + std::to_string(GetLastError()) + ")";
}

bool makeDirectory(const std::wstring& path) {
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Files named prefix0, prefix1, ... in directory, made if missing, each
// holding its name and text.
std::string writeFiles(const std::wstring& directory, const std::wstring& prefix, int count, const std::string& text) {
    if (!makeDirectory(directory)) return failure("cannot create", directory);
    for (int i = 0; i < count; ++i) {
        std::wstring path = directory + L"\\" + prefix + std::to_wstring(i);
        if (!writeWholeFile(path, narrowUtf8(prefix) + std::to_string(i) + " " + text))
            return failure("cannot write", path);
    }
    return {};
}

std::wstring leafOf(const std::wstring& relative) {
    return relative.substr(relative.rfind(L'\\') + 1);
}

// Gives directory the names that level has in the tree (sub: b0, y0, the
// busy and the ahead directory; those two: their files).
std::string fillLevel(const LevelSwap& swap, const std::wstring& level, const std::wstring& directory,
                      const std::string& text) {
    if (level == swap.busy) return writeFiles(directory, L"s", busyFiles, text);
    if (level == swap.ahead) return writeFiles(directory, L"t", aheadFiles, text);
    std::string problem = writeFiles(directory, L"b", 1, text);
    if (problem.empty()) problem = writeFiles(directory, L"y", 1, text);
    if (problem.empty()) problem = fillLevel(swap, swap.busy, directory + L"\\" + leafOf(swap.busy), text);
    if (problem.empty()) problem = fillLevel(swap, swap.ahead, directory + L"\\" + leafOf(swap.ahead), text);
    return problem;
}

// Adds to left every entry below directory (relative to the tree as
// relative) but the link at linkPath and the levels that lead to it; a link
// is never entered.
void collectLeft(const std::wstring& directory, const std::wstring& relative, const std::wstring& linkPath,
                 std::vector<std::wstring>& left) {
    for (const std::wstring& name : namesIn(directory)) {
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (path == linkPath) continue;
        bool leadsToLink = linkPath.compare(0, path.size() + 1, path + L"\\") == 0;
        if (leadsToLink && !isDirectoryLink(directory + L"\\" + name)) collectLeft(directory + L"\\" + name, path, linkPath, left);
        else left.push_back(path);
    }
}

}  // namespace

std::string buildLevelSwap(LevelSwap& swap, SwappedLevel level, const std::wstring& tree,
                           const std::wstring& scratch) {
    swap.level = level;
    std::wstring sub = tree + L"\\sub";
    if (!makeDirectory(tree)) return failure("cannot create", tree);
    if (!makeDirectory(sub) || !makeDirectory(sub + L"\\p") || !makeDirectory(sub + L"\\q"))
        return failure("cannot create the directories of", sub);
    // The walk lists sub as this listing does: the first of p and q keeps it
    // busy.
    std::vector<std::wstring> order;
    for (const std::wstring& name : namesIn(sub))
        if (name == L"p" || name == L"q") order.push_back(name);
    if (order.size() != 2) return "sub does not list p and q";
    swap.busy = L"sub\\" + order[0];
    swap.ahead = L"sub\\" + order[1];
    swap.swapped = level == SwappedLevel::beingEmptied ? swap.busy
                   : level == SwappedLevel::above      ? std::wstring(L"sub")
                                                       : swap.ahead;
    std::string problem = writeFiles(tree, L"a", 1, "inside");
    if (problem.empty()) problem = writeFiles(tree, L"z", 1, "inside");
    if (problem.empty()) problem = fillLevel(swap, L"sub", sub, "inside");
    if (!problem.empty()) return problem;
    std::vector<std::wstring> busyNames = namesIn(tree + L"\\" + swap.busy);
    if (busyNames.size() != size_t(busyFiles)) return "the busy directory does not list its files";
    swap.firstBusyFile = busyNames[0];
    swap.outside = scratch + L"\\outside";
    swap.moved = scratch + L"\\moved";
    problem = fillLevel(swap, swap.swapped, swap.outside, "outside");
    if (!problem.empty()) return problem;
    swap.outsideDigests = digestLinesBelow(swap.outside);
    return {};
}

std::string swapLevelDuringRemoval(const LevelSwap& swap, const std::wstring& removedAt, void* process,
                                   unsigned long processId) {
    std::wstring busy = removedAt + L"\\" + swap.busy;
    for (DWORD started = GetTickCount();;) {
        if (pathExists(busy) && !pathExists(busy + L"\\" + swap.firstBusyFile)) break;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return "the removal ended before it reached " + narrowUtf8(busy);
        if (GetTickCount() - started > 60000) return "the removal did not reach " + narrowUtf8(busy) + " in 60 s";
        // A millisecond is short against the walk's time in the busy
        // directory, and keeps the one wineserver free for the other tests.
        Sleep(1);
    }
    if (!freezeProcess(processId)) return "cannot freeze the removing process";
    std::string problem;
    std::wstring swapped = removedAt + L"\\" + swap.swapped;
    if (namesIn(busy).empty()) problem = "the walk had left the busy directory when it was frozen";
    else if (namesIn(removedAt + L"\\" + swap.ahead).size() != size_t(aheadFiles))
        problem = "the walk had reached the directory ahead when it was frozen";
    else if (!replaceByDirectoryLink(swapped, swap.moved, swap.outside))
        problem = failure("cannot replace by a link", swapped);
    thawProcess(processId);
    return problem;
}

std::string checkAfterRemoval(const LevelSwap& swap, const std::wstring& removedAt) {
    std::vector<std::wstring> digests = digestLinesBelow(swap.outside);
    if (digests != swap.outsideDigests) {
        return "the outside folder changed: " + std::to_string(digests.size()) + " of its " +
               std::to_string(swap.outsideDigests.size()) + " files left as they were made";
    }
    std::vector<std::wstring> left;
    collectLeft(removedAt, L"", swap.swapped, left);
    if (left.empty()) return {};
    std::string text = "left in the tree:";
    for (const std::wstring& path : left) text += " " + narrowUtf8(path);
    return text;
}

void removeLevelSwapLeftovers(const LevelSwap& swap, const std::wstring& removedAt) {
    removeDirectoryLink(removedAt + L"\\" + swap.swapped);
    removeTestTree(removedAt);
    removeTestTree(swap.outside);
    removeTestTree(swap.moved);
}
