// The imports of the folder's PE files, followed at pack time: a DLL that
// a file imports (or delay-loads) and that neither the folder holds nor
// Windows brings makes the start fail on the user's machine, with no word
// but an exit code, so the pack names it.
//
// What is seen is the import tables; a DLL that a program loads at run time
// by name (LoadLibrary) is not.
#pragma once

#include <string>
#include <vector>

#include "app_folder.h"

struct MissingImport {
    std::string importer;  // the PE file's path, as PackedFile::path
    std::string module;    // the DLL's name as the file writes it
    bool delayed;          // named by the delay-load table
};

// Every import of the folder's 64-bit PE files that is no file of the
// folder (by file name, in any of its directories, letter case ignored),
// no DLL of Windows (windows_dll_names.h) and no API set; in the order of
// files, then of their tables. Files that are no PE32+ image are not read.
std::vector<MissingImport> findMissingImports(const std::vector<PackedFile>& files);

// One import as the pack's warning and --strict's refusal name it:
// "<importer> imports <module>[ (delay-loaded)], which is neither in the
// folder nor a DLL of Windows".
std::string describeMissingImport(const MissingImport& missing);
