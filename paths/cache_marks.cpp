#include "cache_marks.h"

#include <string.h>
#include <wchar.h>

#include "image_settings.h"
#include "wide_path.h"

void composeDirectoryMark(DirectoryMark& mark, const char* magic, uint64_t ownerId, uint64_t ownerStart) {
    memset(&mark, 0, sizeof mark);
    memcpy(mark.magic, magic, sizeof mark.magic);
    mark.ownerId = ownerId;
    mark.ownerStart = ownerStart;
    // The settings record holds at most settingsProductNameCapacity - 1 units.
    wcsncpy(mark.product, imageProductName(), settingsProductNameCapacity - 1);
}

bool composeCacheRecordPath(wchar_t* record, const wchar_t* directory) {
    record[0] = L'\0';
    if (wcslen(directory) + wcslen(cacheRecordSuffix) >= widePathCapacity) return false;
    wcscpy(record, directory);
    wcscat(record, cacheRecordSuffix);
    return true;
}

bool readDirectoryMark(const wchar_t* path, const char* magic, DirectoryMark& mark) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    bool whole = ReadFile(file, &mark, sizeof mark, &read, nullptr) && read == sizeof mark;
    CloseHandle(file);
    if (!whole || memcmp(mark.magic, magic, sizeof mark.magic) != 0) return false;
    mark.product[settingsProductNameCapacity - 1] = L'\0';
    return true;
}

bool readOwnProductMark(const wchar_t* path, const char* magic, DirectoryMark& mark) {
    return readDirectoryMark(path, magic, mark) && wcscmp(mark.product, imageProductName()) == 0;
}

static uint64_t unitsOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

static bool creationTimeOf(HANDLE process, uint64_t& start) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    start = unitsOf(created);
    return true;
}

bool processStartTime(unsigned long id, uint64_t& start) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return false;
    bool known = creationTimeOf(process, start);
    CloseHandle(process);
    return known;
}

bool fillOwnerIsGone(const DirectoryMark& mark) {
    if (mark.ownerId == 0 || mark.ownerId > MAXDWORD) return true;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(mark.ownerId));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    // A mark without its start's time cannot tell a new process of the id
    // from its own: a living one counts as its owner.
    uint64_t start = 0;
    if (!gone && mark.ownerStart != 0 && creationTimeOf(process, start)) gone = start != mark.ownerStart;
    CloseHandle(process);
    return gone;
}
