// Native stand-in for the system header, for the fuzzing build only: the
// types, the few file calls that the extraction makes and the one
// interlocked exchange of the walk (an iteration runs on one thread). Files are not
// written; WriteFile accepts every byte.
#pragma once

#include <stdint.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef long LONG;
#define WINAPI
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_WRITE 2u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define ERROR_SUCCESS 0u
#define ERROR_DISK_FULL 112u

HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE handle);
void SetLastError(DWORD error);
DWORD GetLastError();
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    LONG previous = *target;
    *target = value;
    return previous;
}
