// Bench only: the attached data of the bench's programs of the launcher's
// code, mapped from a file as the image's read-only data is mapped.
#pragma once

// Points attachedDataPointer and attachedDataSize at the whole file at path,
// mapped read-only for the life of the process. False when it cannot be
// opened or mapped.
bool mapAttachedDataFile(const wchar_t* path);
