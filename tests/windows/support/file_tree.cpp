#include "file_tree.h"

#include <wchar.h>

std::vector<std::wstring> namesIn(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return names;
}

std::wstring directoryOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

static void walkBelow(const std::wstring& directory, const std::wstring& relative,
                      const std::function<void(const std::wstring&, const WIN32_FIND_DATAW&)>& visit) {
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        visit(path, entry);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walkBelow(directory + L"\\" + name, path, visit);
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
}

void walkTree(const std::wstring& directory,
              const std::function<void(const std::wstring& relative, const WIN32_FIND_DATAW& entry)>& visit) {
    walkBelow(directory, L"", visit);
}

std::wstring digestOf(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"unreadable";
    // In pieces: the large payloads hold files of tens of megabytes. A
    // buffer of each call's own, since test threads may digest at once.
    std::vector<unsigned char> buffer(1 << 16);
    unsigned long long hash = 1469598103934665603ull, size = 0;
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
        size += got;
    }
    CloseHandle(file);
    wchar_t text[64];
    swprintf(text, 64, L"%llu %016llx", size, hash);
    return text;
}

std::vector<std::wstring> digestLinesBelow(const std::wstring& directory) {
    std::vector<std::wstring> lines;
    walkTree(directory, [&](const std::wstring& relative, const WIN32_FIND_DATAW& entry) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            lines.push_back(relative + L" " + digestOf(directory + L"\\" + relative));
    });
    return lines;
}
