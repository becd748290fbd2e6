#include "directory_links.h"

#include <windows.h>
#include <winioctl.h>

#include "process_run.h"

#include <string>
#include <vector>

bool isDirectoryLink(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// REPARSE_DATA_BUFFER of a mount point, with room for one target path.
struct MountPointReparseData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteNameOffset;
    WORD substituteNameLength;
    WORD printNameOffset;
    WORD printNameLength;
    wchar_t pathBuffer[2 * MAX_PATH];
};

bool makeJunction(const std::wstring& link, const std::wstring& target) {
    std::wstring substitute = L"\\??\\" + target;
    if (substitute.size() + 2 > 2 * MAX_PATH) return false;
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    HANDLE directory = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (directory != INVALID_HANDLE_VALUE) {
        MountPointReparseData data = {};
        data.tag = IO_REPARSE_TAG_MOUNT_POINT;
        WORD bytes = WORD(substitute.size() * sizeof(wchar_t));
        substitute.copy(data.pathBuffer, substitute.size());
        data.substituteNameLength = bytes;
        // An empty print name after the substitute name's terminator.
        data.printNameOffset = WORD(bytes + sizeof(wchar_t));
        data.dataLength = WORD(8 + bytes + 2 * sizeof(wchar_t));
        DWORD returned = 0;
        made = DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength, nullptr, 0, &returned,
                               nullptr) != 0;
        CloseHandle(directory);
    }
    if (!made) RemoveDirectoryW(link.c_str());
    return made && isDirectoryLink(link);
}

typedef char* (*UnixFileNameFunction)(const wchar_t* path);

// The Unix path that Wine gives a Windows path; empty outside Wine.
std::string unixPathOf(const std::wstring& path) {
    UnixFileNameFunction unixFileName = reinterpret_cast<UnixFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixFileName == nullptr) return {};
    char* unix = unixFileName(path.c_str());
    if (unix == nullptr) return {};
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Runs a Unix program of /bin under Wine and waits until done() holds, up to
// 10 s: the handle that Wine gives for a Unix process tells neither when it
// ends nor how.
bool runUnixProgram(const std::wstring& program, const std::vector<std::string>& arguments,
                    bool (*done)(const std::wstring&), const std::wstring& path) {
    std::vector<std::wstring> line = {L"Z:\\bin\\" + program};
    for (const std::string& argument : arguments) line.push_back(widenUtf8(argument));
    std::wstring commandLine = commandLineOf(line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int waited = 0; waited < 10000; waited += 5) {
        if (done(path)) return true;
        Sleep(5);
    }
    return false;
}

bool isGone(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool makeDirectoryLink(const std::wstring& link, const std::wstring& target) {
    if (makeJunction(link, target)) return true;
    std::string unixLink = unixPathOf(link), unixTarget = unixPathOf(target);
    if (unixLink.empty() || unixTarget.empty()) return false;
    return runUnixProgram(L"ln", {"-s", "--", unixTarget, unixLink}, isDirectoryLink, link);
}

bool replaceByDirectoryLink(const std::wstring& path, const std::wstring& movedTo, const std::wstring& target) {
    std::string unixPath = unixPathOf(path), unixMovedTo = unixPathOf(movedTo);
    if (unixPath.empty() || unixMovedTo.empty()) {
        if (!MoveFileExW(path.c_str(), movedTo.c_str(), 0)) return false;
    } else if (!runUnixProgram(L"mv", {"-T", "--", unixPath, unixMovedTo}, isGone, path)) {
        return false;
    }
    return makeDirectoryLink(path, target);
}

bool removeDirectoryLink(const std::wstring& link) {
    if (!isDirectoryLink(link)) return isGone(link);
    // A junction goes with RemoveDirectoryW; Wine's Unix symlink does not (it
    // refuses while the target holds anything, and removes an empty target
    // instead of the link).
    std::string unixLink = unixPathOf(link);
    if (unixLink.empty()) return RemoveDirectoryW(link.c_str()) != 0;
    return runUnixProgram(L"rm", {"--", unixLink}, isGone, link);
}
