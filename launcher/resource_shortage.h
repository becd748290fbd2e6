// The failures that mean that the system, not the file, is short of
// something: an open refused for these says nothing about what was to be
// opened, and is reported with the system's error instead of being taken
// for a damaged or foreign directory. Under Wine every open file is a
// descriptor of the one wineserver: past its limit of open files an open
// fails with ERROR_TOO_MANY_OPEN_FILES.
#pragma once

#include <windows.h>

inline bool meansResourceShortage(DWORD error) {
    switch (error) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_WORKING_SET_QUOTA:
        case ERROR_PAGEFILE_QUOTA:
        case ERROR_COMMITMENT_LIMIT:
        case ERROR_NOT_ENOUGH_QUOTA:
            return true;
        default:
            return false;
    }
}
