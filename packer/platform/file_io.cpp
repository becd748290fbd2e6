#include "file_io.h"

#include <vector>

#include "pack_error.h"

bool finishWriting(OwnedFile& file) {
    bool failed = ferror(file.get()) != 0;
    // fclose flushes what is still buffered: its result counts as much as the writes'.
    return fclose(file.release()) == 0 && !failed;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    OwnedFile file = openForReading(path);
    if (!file) return std::nullopt;
    std::string bytes;
    // Reserved whole, so that a large file is held once, not grown into.
    if (fseeko(file.get(), 0, SEEK_END) == 0) {
        off_t size = ftello(file.get());
        if (size > 0) bytes.reserve(static_cast<size_t>(size));
        rewind(file.get());
    }
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
    if (ferror(file.get())) return std::nullopt;
    return bytes;
}

bool copyFileContent(const std::string& from, const std::string& to) {
    OwnedFile source = openForReading(from);
    if (!source) return false;
    OwnedFile destination = createFile(to);
    if (!destination) return false;
    std::vector<char> buffer(1 << 20);
    size_t got;
    bool written = true;
    while (written && (got = fread(buffer.data(), 1, buffer.size(), source.get())) > 0) {
        written = fwrite(buffer.data(), 1, got, destination.get()) == got;
    }
    bool read = !ferror(source.get());
    return finishWriting(destination) && written && read;
}

void writeWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    OwnedFile file = createFile(path, mode);
    if (!file) failInternally(path + ": cannot be written");
    bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!finishWriting(file) || !written) failInternally(path + ": cannot be written");
}
