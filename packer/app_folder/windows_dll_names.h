// The DLLs that come with Windows, for the import check: the DLLs that the
// import libraries of mingw-w64 installed on the build machine name
// (cmake/WindowsDllNames.cmake), a few system DLLs that it has no import
// library for (named in windows_dll_names.cpp), and the API sets, which
// the system maps to its own DLLs by the name's prefix. Among them are the C runtimes and
// DirectX helpers that mingw-w64 has import libraries for (msvcr120.dll,
// d3dx9_43.dll), which a Windows machine may lack.
#pragma once

#include <string>

// Whether name, in any letter case, is one of them.
bool isWindowsDll(const std::string& name);
