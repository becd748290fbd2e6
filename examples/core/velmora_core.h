// Velmora's core library: the part of the sample application that lives in a
// DLL of its own, beside gui.dll, and is found there when gui.dll loads.
#pragma once

#ifdef VELMORA_CORE_BUILD
#define VELMORA_CORE_API extern "C" __declspec(dllexport)
#else
#define VELMORA_CORE_API extern "C" __declspec(dllimport)
#endif

// The library's name and version, for the banner.
VELMORA_CORE_API const wchar_t* velmoraCoreVersion();

// Number of lines of the text file at path; -1 when it cannot be read.
VELMORA_CORE_API long velmoraCountLines(const wchar_t* path);
