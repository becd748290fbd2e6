// The owner of what a run writes before it is done: a file or a directory
// under a temporary name, removed when its owner goes out of scope unless
// it was committed, that is renamed to its final name. So that no failure
// and no exception leaves a half-written output behind, every command
// writes its output through one of these and commits it as its last step.
#pragma once

#include <string>

// The directory that path's file lies in: "." for a bare name, "/" for a
// file at the root.
std::string directoryOf(const std::string& path);

class TemporaryFile {
  public:
    // Owns path from here on; nothing is created yet (the writer, or a
    // tool, makes the file).
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    // A new empty file beside output, so that the rename stays on one file
    // system: .<name>.tmp<16 random hex digits>, created exclusively (never
    // through a link, never a file that was there), since the folder may be
    // one that other users write, as /tmp. A name that is taken makes it
    // try another; a folder where none can be made is refused (exit 1):
    // "--output <output>: cannot be written in <folder>: <reason>".
    static TemporaryFile createdBeside(const std::string& output);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // Renames the file to finalPath, replacing what is there; false (and
    // the file is removed) when it cannot be renamed (errno says why).
    bool commitAs(const std::string& finalPath);

  private:
    std::string path_;  // empty once committed
};

class TemporaryDirectory {
  public:
    // Owns the directory path, made already, with all it will hold.
    explicit TemporaryDirectory(std::string path) : path_(std::move(path)) {}
    // A new private work directory (makeWorkDirectory); one that cannot be
    // made is an internal failure (exit 2): the name tried, then problem.
    static TemporaryDirectory forWork(const std::string& prefix, const std::string& problem);
    ~TemporaryDirectory();
    TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    // Renames the directory to finalPath; false (and the directory is
    // removed) when it cannot be renamed (errno says why).
    bool commitAs(const std::string& finalPath);
    // Removes it now; false when something is left.
    bool remove();

  private:
    std::string path_;  // empty once committed or removed
};
