// --sign-payload: the PE files of the folder signed into the packed copy.
#pragma once

#include <string>
#include <vector>

#include "app_folder.h"
#include "signing.h"

// Reads the signature of every PE file of files (DLL or EXE by content,
// whatever the name) and refuses (exit 1) the first with a broken one,
// naming it, before any is signed. Then signs each unsigned one into a copy
// in workDir, which the entry's path and size then name: the folder itself
// is never written. A file that its maker signed is packed as it is.
// Returns how many were signed.
size_t signPayloadFiles(std::vector<PackedFile>& files, const PreparedSigning& signing, const std::string& workDir);
