// How the packer holds and reads files: one owner type for an open file,
// closed when it goes out of scope, and the one reader and writer of a
// whole file. Paths are UTF-8 on every host; the Windows build hands them
// to the system as UTF-16 (file_system_windows.cpp), so that any name a
// folder holds can be read.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// An open file, closed when it goes out of scope. A writer that must know
// whether its last bytes reached the file closes it with finishWriting().
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

// Opens path for reading; null when it cannot be opened (errno says why).
OwnedFile openForReading(const std::string& path);

// Creates path, or empties it, for writing; the permissions of a new file
// are mode less the umask. A link in path's place is never written through
// (ELOOP on POSIX). With exclusive, a path that exists already, a link
// included, is not touched (errno EEXIST). Null when it cannot be made
// (errno says why).
OwnedFile createFile(const std::string& path, mode_t mode = 0666, bool exclusive = false);

// Opens path for writing at its end; null when it cannot be opened.
OwnedFile openForAppending(const std::string& path);

// Reads up to count bytes at offset without moving the file's position or
// going through its buffer, so that the pieces of one file can be read in
// any order; got is 0 at the end. False on a read error (errno says why).
bool readAt(FILE* file, uint64_t offset, char* buffer, size_t count, size_t& got);

// Tells the system that file is read once from start to end, where it
// takes such a hint.
void adviseSequentialReading(FILE* file);

// Closes a file that was written; false when a write or the close failed
// (errno says why), which is the only sure sign that its bytes are not all
// there.
bool finishWriting(OwnedFile& file);

// The whole content of the file at path; nothing when it cannot be opened
// or read. Whether that is bad input or an internal failure is the caller's
// to say.
std::optional<std::string> readWholeFile(const std::string& path);

// Copies the whole content of the file from into the file to, which is
// emptied first and never followed if it is a link; false when either
// cannot be opened or a read or write fails (errno says why).
bool copyFileContent(const std::string& from, const std::string& to);

// Writes bytes as the whole content of path, created with mode as by
// createFile(). A file that cannot be written is an internal failure (exit
// 2): the packer writes only into its work directory, the output's own
// directory and a build tree.
void writeWholeFile(const std::string& path, const std::string& bytes, mode_t mode = 0666);
