// The packaged application folder: its files in table order, each with the
// name the launcher will write it under.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "text_encoding.h"

struct PackedFile {
    std::string path;      // on this machine, for reading and for messages
    std::string relative;  // relative to APPDIR, '/' between levels
    std::u16string name;   // the table name: UTF-16, '\' between levels
    uint64_t size;
};

// Every regular file of appDir, the entry first, then all others sorted by
// their relative names as UTF-8 bytes ('/' between levels, so a directory's
// files stay together). Refuses (exit 1) a folder that Windows could not hold
// as it is: links and other special files, names Windows forbids or would
// change, names that collide once letter case is ignored, overlong names,
// and an entry that is missing or no regular file (what kind of image it
// is, readEntryImage tells).
std::vector<PackedFile> scanAppFolder(const std::string& appDir, const std::string& entry);

// The rules for one name (one level of a path) that Windows must store
// unchanged; path is only used in the message.
void checkWindowsName(const std::string& component, const std::string& path);
