// Trees of real files as the tests and the probe application see them: the
// names in a folder, a walk below a directory, and the digest by which the
// probe reports a file and a test compares it with the packed folder. Plain
// Windows calls only, since the probe (a DLL of its own) compiles it too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The names in folder that match pattern, "." and ".." left out, in the
// listing's order; empty when the folder cannot be listed.
std::vector<std::wstring> namesIn(const std::wstring& folder, const std::wstring& pattern = L"*");

// The folder part of a path: everything before its last backslash.
std::wstring directoryOf(const std::wstring& path);

// Calls visit for every file and directory below directory, depth first (a
// directory before what it holds), with its path relative to directory and
// its listing entry.
void walkTree(const std::wstring& directory,
              const std::function<void(const std::wstring& relative, const WIN32_FIND_DATAW& entry)>& visit);

// Size and FNV-1a hash of a file's bytes, "SIZE HASH" (the hash in 16 hex
// digits); "unreadable" when it cannot be read.
std::wstring digestOf(const std::wstring& path);

// "PATH SIZE HASH" of every file below directory, in walkTree's order: what
// the probe reports as its "digest" lines.
std::vector<std::wstring> digestLinesBelow(const std::wstring& directory);
