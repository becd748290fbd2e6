#include "cut_reader.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "file_io.h"
#include "pack_error.h"

namespace {

// Reads count bytes of file at offset; a file shorter than the table says,
// or longer when the piece ends at its end, has changed while it was packed.
void readPiece(const PackedFile& file, FILE* source, uint64_t offset, char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        size_t got = 0;
        if (!readAt(source, offset + done, buffer + done, count - done, got)) {
            refuse(file.path + ": cannot be read: " + strerror(errno));
        }
        if (got == 0) refuse(file.path + ": changed its size while it was packed");
        done += got;
    }
}

void checkEndOfFile(const PackedFile& file, FILE* source) {
    char extra;
    size_t got = 0;
    if (!readAt(source, file.size, &extra, 1, got) || got != 0) {
        refuse(file.path + ": changed its size while it was packed");
    }
}

}  // namespace

std::vector<uint64_t> fileStartsOf(const std::vector<PackedFile>& files) {
    std::vector<uint64_t> starts;
    uint64_t total = 0;
    for (const PackedFile& file : files) {
        starts.push_back(total);
        total += file.size;
    }
    return starts;
}

void readCut(const std::vector<PackedFile>& files, const std::vector<uint64_t>& starts, const FrameCut& cut,
             std::vector<char>& buffer, const std::function<void(const char* bytes, size_t count)>& consume) {
    if (files.empty()) return;
    uint64_t end = cut.start + cut.size;
    size_t index = std::upper_bound(starts.begin(), starts.end(), cut.start) - starts.begin() - 1;
    for (; index < files.size() && starts[index] < end; ++index) {
        const PackedFile& file = files[index];
        uint64_t from = std::max(cut.start, starts[index]) - starts[index];
        uint64_t to = std::min(end, starts[index] + file.size) - starts[index];
        if (from >= to) continue;
        OwnedFile source = openForReading(file.path);
        if (!source) refuse(file.path + ": cannot be read: " + strerror(errno));
        // Positioned reads (readAt), so that no stdio buffer stands between the pieces.
        for (uint64_t at = from; at < to;) {
            size_t count = static_cast<size_t>(std::min<uint64_t>(to - at, buffer.size()));
            readPiece(file, source.get(), at, buffer.data(), count);
            consume(buffer.data(), count);
            at += count;
        }
        if (to == file.size) checkEndOfFile(file, source.get());
    }
}
