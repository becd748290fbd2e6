#include "cache_folders.h"

#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "cache_marks.h"
#include "file_tree.h"
#include "launcher_runs.h"

std::wstring cacheRootOf(const std::string& name) {
    return L"C:\\tarqen-tests\\e2e_" + widenUtf8(name);
}

std::string unixPathOf(const std::wstring& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return "";
    char* unix = convert(path.c_str());
    std::string text = unix ? unix : "";
    if (unix) HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

void removeFolderOnUnixSide(const std::wstring& folder) {
    std::string root = unixPathOf(folder);
    if (!root.empty()) runProcess(commandLineOf({L"Z:\\bin\\rm", L"-rf", widenUtf8(root)}));
    // Wine's process of a Unix program may end before the program does.
    for (int attempt = 0; attempt < 1000 && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++attempt) {
        Sleep(10);
    }
}

void removeCacheRoot(const std::string& name) {
    removeFolderOnUnixSide(cacheRootOf(name));
}

static bool hasSuffix(const std::wstring& name, const std::wstring& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRecordName(const std::wstring& name) {
    return hasSuffix(name, cacheRecordSuffix);
}

bool isFillMarkName(const std::wstring& name) {
    return hasSuffix(name, fillMarkSuffix);
}

bool isSiblingName(const std::wstring& name) {
    size_t tilde = name.rfind(L'~');
    size_t dash = name.rfind(L'-');
    if (tilde == std::wstring::npos || dash == std::wstring::npos || dash < tilde + 2) return false;
    bool digits = name.find_first_not_of(L"0123456789", tilde + 1) == dash;
    return digits && name.size() == dash + 17 &&
           name.find_first_not_of(L"0123456789abcdef", dash + 1) == std::wstring::npos;
}

std::vector<std::wstring> namesBesideMarks(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const std::wstring& entry : namesIn(folder)) {
        if (!isRecordName(entry) && !isFillMarkName(entry)) names.push_back(entry);
    }
    return names;
}

std::vector<std::wstring> namesBesideRecords(const std::string& name) {
    return namesBesideMarks(cacheRootOf(name));
}

std::wstring onlyCacheDirectory(const std::string& name) {
    std::vector<std::wstring> names = namesBesideRecords(name);
    if (names.size() != 1) return L"";
    for (const std::wstring& entry : namesIn(cacheRootOf(name))) {
        if ((isRecordName(entry) && entry != names[0] + cacheRecordSuffix) || isFillMarkName(entry)) return L"";
    }
    return cacheRootOf(name) + L"\\" + names[0];
}

ProcessResult runCacheLauncher(const std::string& name, const std::vector<std::wstring>& arguments,
                               const ProcessOptions& options) {
    std::vector<std::wstring> line = {launcherPath(name)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runProcess(commandLineOf(line), options);
}

std::wstring filledCache(const std::string& name, const std::string& product) {
    ProcessResult filled = runCacheLauncher(name, {L"exit", L"0"});
    EXPECT_EQ(filled.exitCode, 0u) << describeResult(filled);
    std::wstring cache = onlyCacheDirectory(product);
    EXPECT_NE(cache, L"");
    return filled.exitCode == 0 ? cache : L"";
}

bool writeFillMark(const std::wstring& sibling, const std::wstring& product, unsigned long long ownerId,
                   unsigned long long ownerStart) {
    DirectoryMark mark = {};
    std::memcpy(mark.magic, fillMarkMagic, sizeof mark.magic);
    mark.ownerId = ownerId;
    mark.ownerStart = ownerStart;
    wcsncpy(mark.product, product.c_str(), settingsProductNameCapacity - 1);
    return writeWholeFile(sibling + fillMarkSuffix, std::string(reinterpret_cast<const char*>(&mark), sizeof mark));
}
