// The file system on Windows: wide calls only, every UTF-8 path converted
// at the call (windows_text.h), errno set from the system's error so that
// messages read as on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "file_io.h"
#include "file_system.h"
#include "process.h"
#include "windows_text.h"

namespace {

// A reparse point is a link when it names another file (a symbolic link, a
// junction, a link of the Linux subsystem); others, such as a file whose
// content a cloud service keeps, are the files they hold. A point without
// its tag (Wine gives none for a link to a directory) counts as a link.
DWORD linkAttributes(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparseTag != 0 && !IsReparseTagNameSurrogate(reparseTag)) {
        return attributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes;
}

// The attributes of the entry path itself, its reparse tag taken into account.
DWORD entryAttributes(const std::wstring& path) {
    WIN32_FIND_DATAW item;
    HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &item, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    FindClose(search);
    return linkAttributes(item.dwFileAttributes, item.dwReserved0);
}

PathInfo infoOfAttributes(DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
    PathInfo info;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) info.kind = PathKind::symbolicLink;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) info.kind = PathKind::directory;
    else if (attributes & FILE_ATTRIBUTE_DEVICE) info.kind = PathKind::other;
    else info.kind = PathKind::regularFile;
    if (info.kind == PathKind::regularFile) info.size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    return info;
}

PathInfo failedInfo() {
    DWORD error = GetLastError();
    failWithLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                   error == ERROR_BAD_NETPATH || error == ERROR_DIRECTORY;
    return PathInfo{missing ? PathKind::missing : PathKind::unreadable, 0};
}

OwnedFile openWithMode(const std::string& path, int flags, const wchar_t* mode) {
    int fd = _wopen(widePath(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    OwnedFile file(_wfdopen(fd, mode));
    if (!file) _close(fd);
    return file;
}

// A directory's full path under the \\?\ prefix, so that the levels below
// it reach any depth.
std::wstring fullDirectoryPath(const std::string& path) {
    std::wstring wide = widePath(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (units == 0) return L"";
    std::wstring full(units, L'\0');
    units = GetFullPathNameW(wide.c_str(), units, full.data(), nullptr);
    full.resize(units);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool removeWideTree(const std::wstring& directory) {
    bool removed = true;
    WIN32_FIND_DATAW item;
    HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &item, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = item.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = directory + L"\\" + name;
            DWORD attributes = item.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A link to a directory goes by itself; what it points to stays.
                if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) removed = removeWideTree(path) && removed;
                else removed = RemoveDirectoryW(path.c_str()) && removed;
            } else {
                removed = DeleteFileW(path.c_str()) && removed;
            }
        } while (FindNextFileW(search, &item));
        FindClose(search);
    }
    return RemoveDirectoryW(directory.c_str()) && removed;
}

}  // namespace

OwnedFile openForReading(const std::string& path) { return openWithMode(path, _O_RDONLY, L"rb"); }

// The mode is the POSIX one: Windows files take their rights from the
// directory they are made in.
OwnedFile createFile(const std::string& path, mode_t, bool exclusive) {
    return openWithMode(path, _O_WRONLY | _O_CREAT | (exclusive ? _O_EXCL : _O_TRUNC), L"wb");
}

OwnedFile openForAppending(const std::string& path) { return openWithMode(path, _O_WRONLY | _O_APPEND, L"ab"); }

bool readAt(FILE* file, uint64_t offset, char* buffer, size_t count, size_t& got) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    DWORD asked = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
    if (!ReadFile(handle, buffer, asked, &read, &at)) {
        if (GetLastError() != ERROR_HANDLE_EOF) return failWithLastError();
        read = 0;
    }
    got = read;
    return true;
}

void adviseSequentialReading(FILE*) {}

PathInfo pathInfo(const std::string& path) {
    // Opened with no access, the file's links are followed as stat() does.
    HANDLE file = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failedInfo();
    BY_HANDLE_FILE_INFORMATION information;
    PathInfo info{PathKind::unreadable, 0};
    if (GetFileType(file) != FILE_TYPE_DISK) info.kind = PathKind::other;
    else if (GetFileInformationByHandle(file, &information)) {
        info = infoOfAttributes(information.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT,
                                information.nFileSizeHigh, information.nFileSizeLow);
    }
    CloseHandle(file);
    return info;
}

PathInfo linkInfo(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return failedInfo();
    return infoOfAttributes(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
}

std::string absolutePath(const std::string& path) {
    HANDLE file = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    wchar_t buffer[32768];
    DWORD units = GetFinalPathNameByHandleW(file, buffer, sizeof buffer / sizeof buffer[0], FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (units == 0 || units >= sizeof buffer / sizeof buffer[0]) return "";
    std::wstring full(buffer, units);
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) full = L"\\\\" + full.substr(8);
    else if (full.rfind(L"\\\\?\\", 0) == 0) full = full.substr(4);
    return utf8Text(full);
}

// ownerOnly needs nothing more here: a new directory takes the rights of
// the one it is made in, and the work directories lie in the user's own
// temporary directory.
bool makeDirectory(const std::string& path, bool) {
    return CreateDirectoryW(widePath(path).c_str(), nullptr) || failWithLastError();
}

bool renamePath(const std::string& from, const std::string& to) {
    return MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) || failWithLastError();
}

bool removeFile(const std::string& path) { return DeleteFileW(widePath(path).c_str()) || failWithLastError(); }

bool removeTree(const std::string& path) {
    if (linkInfo(path).kind == PathKind::missing) return true;
    return removeWideTree(fullDirectoryPath(path)) || failWithLastError();
}

std::string temporaryRoot() {
    wchar_t root[MAX_PATH + 1];
    DWORD units = GetTempPathW(MAX_PATH + 1, root);
    std::string path = units ? utf8Text(root, units) : ".";
    while (path.size() > 3 && isPathSeparator(path.back())) path.pop_back();
    return path;
}

// Each user has a temporary folder of their own on Windows: what lies in it
// and is no link is the user's.
bool isOwnPrivateDirectory(const std::string& path) { return linkInfo(path).kind == PathKind::directory; }

std::string makeWorkDirectory(const std::string& prefix, std::string& tried) {
    std::string base = temporaryRoot() + "\\";
    static unsigned attempt = 0;
    for (int left = 100; left > 0; --left) {
        tried = base + prefix + "." + std::to_string(processId()) + "-" + std::to_string(GetTickCount()) + "-" +
                std::to_string(++attempt);
        if (CreateDirectoryW(widePath(tried).c_str(), nullptr)) return tried;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    failWithLastError();
    return "";
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

bool isAbsolutePath(const std::string& path) {
    if (!path.empty() && isPathSeparator(path[0])) return true;
    return path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
}

size_t lastPathSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The invariant table: what Windows itself compares names by, the same
// for every user's language.
char16_t upperCaseUnit(char16_t unit) {
    wchar_t in = static_cast<wchar_t>(unit), out = in;
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1) != 1) return unit;
    return static_cast<char16_t>(out);
}

struct OpenDirectory::Native {
    std::wstring path;  // full, under \\?\, without a trailing separator
};

OpenDirectory::OpenDirectory(std::unique_ptr<Native> native) : native_(std::move(native)) {}

OpenDirectory::OpenDirectory(const std::string& path) {
    std::wstring full = fullDirectoryPath(path);
    DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        native_.reset(new Native{full});
    }
}

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept : native_(std::move(other.native_)) {}

OpenDirectory::~OpenDirectory() = default;

bool OpenDirectory::isOpen() const { return native_ != nullptr; }

OpenDirectory OpenDirectory::openChild(const std::string& name) const {
    std::wstring child = native_->path + L"\\" + wideText(name);
    DWORD attributes = entryAttributes(child);
    bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    return OpenDirectory(directory ? std::unique_ptr<Native>(new Native{child}) : nullptr);
}

bool OpenDirectory::list(std::vector<DirectoryItem>& items) const {
    WIN32_FIND_DATAW item;
    HANDLE search = FindFirstFileExW((native_->path + L"\\*").c_str(), FindExInfoBasic, &item, FindExSearchNameMatch,
                                     nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || failWithLastError();
    do {
        std::wstring name = item.cFileName;
        if (name == L"." || name == L"..") continue;
        PathInfo info = infoOfAttributes(linkAttributes(item.dwFileAttributes, item.dwReserved0), item.nFileSizeHigh,
                                         item.nFileSizeLow);
        items.push_back(DirectoryItem{utf8Text(name), info.kind, info.size});
    } while (FindNextFileW(search, &item));
    bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete || failWithLastError();
}
