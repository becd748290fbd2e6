// Where a command that writes an executable works: a private work directory
// and a temporary name beside the output, renamed to the output as the very
// last step, so that no failure and no interruption leaves a half-written
// output or a work file behind.
#pragma once

#include <string>

#include "temporary_file.h"

// Refuses (exit 1) an output whose directory does not exist, or that is a
// directory itself: checked before anything is written.
void checkOutput(const std::string& output);

// Ends the run on an interruption (onInterruption) after stopping the
// tools still running and removing the work area's files; installed once,
// by main().
void removeLeftoversOnInterrupt();

// One run's work area; one at a time, since the interruption handler
// reaches it through fixed process-wide strings.
class WorkArea {
  public:
    // Makes the work directory (only its owner can read it: it may hold a
    // password) and names the temporary file beside output. From here on
    // both are leftovers until finish().
    explicit WorkArea(const std::string& output);
    // Removes what is left when finish() has not run: the temporary file
    // and the work directory.
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    const std::string& directory() const { return directory_.path(); }
    // The name to write the output under, a new file of this run beside the
    // output (TemporaryFile::createdBeside); it is the output after finish().
    // Only the packer writes it: a tool writes into the work directory, and
    // its result is copied in (fillFrom), since a tool may open its output
    // anew by name.
    const std::string& temporaryOutput() const { return temporaryOutput_.path(); }

    // Copies the file from (one of the work directory's) into the temporary
    // output; one that cannot be copied is an internal failure (exit 2).
    void fillFrom(const std::string& from);

    // Renames the temporary file to the output, then removes the work
    // directory. A failed rename is an internal failure (exit 2).
    void finish();

  private:
    std::string output_;
    // Declared in this order, so that the temporary file goes before the
    // directory, as the interruption handler removes them.
    TemporaryDirectory directory_;
    TemporaryFile temporaryOutput_;
};
