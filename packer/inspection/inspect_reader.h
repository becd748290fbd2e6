// What an executable that tarqen built carries, read on the host through the
// shared layout of the attached data. Every fault found is thrown as the
// packer's PackError (exit 1 for a foreign or damaged file), with the file's
// path and the first problem in its message.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "attached_data_format.h"
#include "pe_image.h"
#include "stream_frames.h"

struct InspectedEntry {
    uint32_t flags;
    uint64_t size;
    std::u16string name;
    std::string utf8Name;
    uint64_t digest = 0;  // the recorded digest of its content, where the data has digests
};

struct InspectedExecutable {
    std::string path;
    PeImage image;
    std::string product, version, targetSpec;
    std::string fileVersion, subsystem, executionLevel, manifestName;
    std::string mode;  // how the application starts: "dll" (a host run loads it) or "exe" (the child)
    bool keepsCache = false;  // the starts keep their extraction, named by the content id
    // The most frames a start decodes at once; 0: one after the other.
    uint64_t extractionWorkers = 0;
    std::vector<std::pair<std::string, std::string>> versionStrings;
    const unsigned char* attached = nullptr;  // into image's own bytes
    uint64_t attachedLength = 0;
    uint64_t tableSize = 0, streamSize = 0;
    std::vector<InspectedEntry> entries;
    uint64_t totalSize = 0;  // the sum of the entries' sizes, which the stream can hold
    uint64_t frames = 0;
    std::vector<StreamFrame> framesHoldingBytes;  // those a parallel start maps
    // From the packer's stamp; empty for an image written before tarqen
    // stamped its images.
    std::string tarqenVersion, zstdVersion;
    DigestRecord digests{};  // present false for data without digests
};

// Reads the executable at path: its build-time settings, the header and
// table of its attached data under the launcher's rules, the frames of the
// stream and the digest record behind it. Refuses anything that is not one
// of tarqen's executables or is damaged.
void readInspectedExecutable(const std::string& path, InspectedExecutable& exe);

// Takes the decoded files in table order, piece by piece: each entry's
// pieces between its begin and its end, an entry of size 0 with none.
class EntryReceiver {
  public:
    virtual ~EntryReceiver() = default;
    virtual void beginEntry(size_t index) = 0;
    virtual void addToEntry(const char* bytes, size_t size) = 0;
    virtual void endEntry(size_t index) = 0;
};

// Decodes the whole stream, entry by entry in table order, the way a start
// of this image decodes it (stream_frames.h: sequentially, or frame by
// frame with the parallel way's limits and pieces), with zstd's own frame
// checks (checksums included where the frames carry them), after the
// launcher's name rules for every entry; where the data has digests, checks
// each file's content against its digest and then the data digest. Hands
// the bytes to receiver when one is given, and holds no more of them than
// one decoded piece. Refuses at the first problem, naming the file whose
// digest differs.
void decodeInspectedStream(const InspectedExecutable& exe, EntryReceiver* receiver);

// Writes the decoded files below root (an existing, empty directory), each
// created new, their directories made as they come.
void extractInspectedStream(const InspectedExecutable& exe, const std::string& root);

// Compares the optional header's image checksum with the checksum of the
// file's bytes and refuses a mismatch: a damaged byte anywhere in the file,
// in the code, the resources and the headers too, where no check of the
// attached data looks. A signed file is checked as it is: the signing tool
// writes the checksum of the signed file.
void checkImageChecksum(const InspectedExecutable& exe);
