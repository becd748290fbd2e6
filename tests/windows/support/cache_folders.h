// What the end-to-end tests of the extraction cache look at: the folder of
// a cache launcher's product (C:\tarqen-tests\e2e_<name>, or one of the
// test's own), the caches and marks in it, and the marks a killed fill
// leaves.
#pragma once

#include <string>
#include <vector>

#include "process_run.h"

// C:\tarqen-tests\e2e_<name>: each test's launchers have a product of their
// own, so their own cache folder, and the tests run at once.
std::wstring cacheRootOf(const std::string& name);

// The Unix form of a Windows path, through Wine's own export; empty when it
// has none.
std::string unixPathOf(const std::wstring& path);

// Removes folder and all below it on the Unix side (Wine's own removal
// deletes what a link to a file points to and leaves the link) and waits
// until Wine sees it gone.
void removeFolderOnUnixSide(const std::wstring& folder);
void removeCacheRoot(const std::string& name);

// "<directory>.listing" and "<directory>.fill": the marks of a cache and of
// a fill beside their directories.
bool isRecordName(const std::wstring& name);
bool isFillMarkName(const std::wstring& name);

// A fill's per-run sibling: a name ending in '~', a process id, '-' and 16
// hex digits.
bool isSiblingName(const std::wstring& name);

// What folder holds besides the marks.
std::vector<std::wstring> namesBesideMarks(const std::wstring& folder);
std::vector<std::wstring> namesBesideRecords(const std::string& name);

// The one directory in the product's folder: the cache (beside it at most
// its own listing record). Empty when there is none or more than one, or
// when anything else lies there.
std::wstring onlyCacheDirectory(const std::string& name);

ProcessResult runCacheLauncher(const std::string& name, const std::vector<std::wstring>& arguments,
                               const ProcessOptions& options = {});

// Runs launcher name once, so that its cache exists, and returns the cache
// directory in product's folder (empty, with a failure, when the start
// failed or left anything else there).
std::wstring filledCache(const std::string& name, const std::string& product);

// Writes the mark that a fill of product writes beside its sibling, naming
// the process ownerId created at ownerStart: what a killed fill leaves.
bool writeFillMark(const std::wstring& sibling, const std::wstring& product, unsigned long long ownerId,
                   unsigned long long ownerStart);
