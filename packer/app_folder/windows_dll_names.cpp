#include "windows_dll_names.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "text_encoding.h"

namespace {

// Lower case, sorted (the generator sorts them by their bytes).
const char* const windowsDlls[] = {
#include "windows_dll_names.inc"
};

// System DLLs of Windows 10 that mingw-w64 has no import library for: the
// imports of Wine's own PE files that the list above lacks, less Wine's own
// DLLs (wined3d.dll) and the redistributable run times (vcruntime140.dll,
// msvcp140.dll, msvcr70.dll, msvcr71.dll, zlib1.dll).
const char* const withoutImportLibrary[] = {
    "combase.dll", "d3d10_1.dll", "d3d10core.dll",   "ieframe.dll", "kernelbase.dll", "nsi.dll",
    "rtworkq.dll", "sechost.dll", "webservices.dll", "win32u.dll",  "wmvcore.dll",    "xmllite.dll"};

}  // namespace

bool isWindowsDll(const std::string& name) {
    std::string lower = asciiLowerCase(name);
    if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) return true;
    auto before = [](const char* a, const char* b) { return std::strcmp(a, b) < 0; };
    return std::binary_search(std::begin(windowsDlls), std::end(windowsDlls), lower.c_str(), before) ||
           std::binary_search(std::begin(withoutImportLibrary), std::end(withoutImportLibrary), lower.c_str(), before);
}
