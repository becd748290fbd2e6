// The packer's UTF-8 text as the wide text of the Windows calls, and back:
// the one place where the Windows build converts, so that every name goes
// to the system in UTF-16 at the call.
#pragma once

#include <string>

// UTF-8 to UTF-16; empty for text that is not valid UTF-8.
std::wstring wideText(const std::string& text);

// UTF-16 to UTF-8, an unpaired surrogate as U+FFFD.
std::string utf8Text(const wchar_t* text, size_t units);
inline std::string utf8Text(const std::wstring& text) { return utf8Text(text.data(), text.size()); }

// A path for the wide file calls: '/' as '\', and a long absolute path
// under the \\?\ prefix, which lifts the 260-unit limit.
std::wstring widePath(const std::string& path);

// errno for the last Windows error, so that a message gives the reason as
// the POSIX build does; returns false for the caller to pass on.
bool failWithLastError();
