#include "role.h"

#include <errno.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "environment.h"
#include "own_path.h"
#include "run_state.h"

// The peer's image path gets the same bound as the own path: with a smaller
// one, a child whose path is long would never recognise its launcher and
// would extract and relaunch again, without end.
static wchar_t peerPath[ownPathCapacity];

// The process named by value, when value is exactly a 32-bit number
// (leading blanks and a sign as the C runtime accepts them); null otherwise.
static HANDLE openNamedProcess(const wchar_t* value) {
    errno = 0;
    wchar_t* end = nullptr;
    long processId = wcstol(value, &end, 10);
    if (errno == ERANGE || end == value || *end != 0) return nullptr;
    return OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(processId));
}

void decideRole() {
    parentMarker = nullptr;
    wchar_t name[40] = L"";
    widenAscii(name, variableParent, 40);
    wchar_t* value = getEnvironmentCopy(name);
    if (value == nullptr) return;
    HANDLE process = openNamedProcess(value);
    if (process == nullptr) return;
    peerPath[0] = 0;
    DWORD length = K32GetModuleFileNameExW(process, nullptr, peerPath, ownPathCapacity);
    if (length == 0) {
        CloseHandle(process);
        return;
    }
    // Cut where the own path's query cuts, so that both sides stay equal.
    peerPath[ownPathCapacity - 1] = 0;
    // Both sides pass through the same two steps, so that a short name, a
    // long-path prefix or another letter case of one file compare equal.
    resolveFinalPath(peerPath, peerPath, ownPathCapacity);
    shortenDirectoryPart(peerPath, ownPathCapacity);
    bool sameExecutable = wcscmp(peerPath, getOwnExecutablePath(true)) == 0;
    CloseHandle(process);
    if (sameExecutable) parentMarker = value;
}
