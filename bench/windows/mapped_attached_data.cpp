/*
 * Turns a file into the attached data through a read-only view, whose address and length go into
 * the shared globals.
 */
#include "mapped_attached_data.h"

#include <windows.h>

#include "attached_data.h"

bool mapAttachedDataFile(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    // Zero sizes mean the file's current length; an empty file cannot be mapped, so it ends in
    // false.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    attachedDataPointer = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    attachedDataSize = static_cast<uint64_t>(size.QuadPart);
    return attachedDataPointer != nullptr;
}
