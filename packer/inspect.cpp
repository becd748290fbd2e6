/*
 * Reads a packed executable, checks the structure of the data attached to it, and then lists,
 * verifies or extracts its files. readExecutable loads the image, finds the .tarqen section and
 * fills one Executable, on which readTable and countFrames record the first problem they meet. The
 * later steps share that record, and inspectExecutable turns a problem into a refusal before it
 * uses the entries. decodeStream does the full decode for both verifying and extracting; with an
 * empty root it writes nothing. Extraction goes into a temporary directory that gets its final
 * name at the end.
 */
#include "inspect.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "app_folder.h"
#include "pack_error.h"
#include "pe_image.h"

namespace {

// The reader's bounds: a table of at most 256 MiB, names of at most 4095 units.
const uint64_t tableSizeLimit = 0x10000000;
const size_t nameUnitLimit = 4095;
const uint32_t flagHasSecondString = 2, flagLastEntry = 4;
const char directoryMagic[8] = {'t', 'a', 'r', 'q', 'e', 'n', '.', '1'};

// One file of the table. The name is kept in both forms: the UTF-16 units for the surrogate test,
// the UTF-8 text for paths and output.
struct Entry {
    uint32_t flags;
    uint64_t size;
    std::u16string name;
    std::string utf8Name;
};

// What one read gathers. attached points into the bytes that image holds, so a copy of this struct
// would still point into the original; the code passes it by reference.
struct Executable {
    std::string path;
    PeImage image;
    std::string product, version, targetSpec;
    std::string fileVersion, executionLevel, manifestName;
    std::vector<std::pair<std::string, std::string>> versionStrings;
    const unsigned char* attached = nullptr;
    uint64_t attachedLength = 0;
    uint64_t tableSize = 0, streamSize = 0;
    std::vector<Entry> entries;
    uint64_t frames = 0;
    std::string problem;  // the first problem of the attached data, empty when none was found
};

// Joins surrogate pairs and replaces a lone surrogate by U+FFFD, so the result is valid UTF-8. The
// units D83D DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which becomes the four bytes F0
// 9F 98 80.
std::string utf16ToUtf8(const std::u16string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) result += static_cast<char>(c);
        else if (c < 0x800) result += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000) result += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                         static_cast<char>(0x80 | (c & 0x3F))};
        else result += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return result;
}

// Needed beside utf16ToUtf8 because that replaces a lone surrogate: names that differ only there
// would turn into the same UTF-8 text, and the loss could not be seen afterwards.
bool hasUnpairedSurrogate(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// Starts with the last byte and shifts it up, so the host's byte order and the alignment of bytes
// do not matter: 34 12 reads as 0x1234.
uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Plain text search, not an XML parser: it looks from the first place where the element's name is
// followed by a space up to the tag's closing bracket. A missing element or attribute gives an
// empty string.
std::string attributeOf(const std::string& xml, const std::string& element, const std::string& attribute) {
    size_t at = xml.find(element + " ");
    if (at == std::string::npos) return "";
    size_t end = xml.find('>', at);
    std::string tag = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t value = tag.find(" " + attribute + "=\"");
    if (value == std::string::npos) return "";
    // Skips the attribute's name and the three characters around it, the space, the equals sign
    // and the opening quote: 5 + 3 = 8 for level.
    value += attribute.size() + 3;
    return tag.substr(value, tag.find('"', value) - value);
}

std::string readWholeFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) refuse(path + ": no such file");
    if (!S_ISREG(info.st_mode)) refuse(path + ": is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(path + ": cannot be read");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The table under the reader's rules, entry by entry; the first fault is
// the problem, and the entries before it stay listed.
void readTable(Executable& exe) {
    // The header is two 8-byte sizes, table then stream; the table begins at byte 16 and the
    // stream right behind it.
    if (exe.attachedLength < 16) {
        exe.problem = "the attached data is " + std::to_string(exe.attachedLength) + " bytes long, shorter than its header";
        return;
    }
    exe.tableSize = littleEndian(exe.attached, 8);
    exe.streamSize = littleEndian(exe.attached + 8, 8);
    // The bounds subtract from the known length instead of adding up sizes read from the file, a
    // sum that could wrap around. With 100 attached bytes the table may take 84, and with a table
    // of 60 the stream may take 24.
    if (exe.tableSize > exe.attachedLength - 16 || exe.tableSize > tableSizeLimit) {
        exe.problem = "the table size " + std::to_string(exe.tableSize) + " exceeds the attached data";
        return;
    }
    if (exe.streamSize > exe.attachedLength - 16 - exe.tableSize) {
        exe.problem = "the stream size " + std::to_string(exe.streamSize) + " exceeds the attached data";
        return;
    }
    const unsigned char* cursor = exe.attached + 16;
    const unsigned char* end = cursor + exe.tableSize;
    // An empty table is valid and has no entry to carry the last flag, so the loop must not start.
    if (exe.tableSize == 0) return;
    for (;;) {
        std::string which = "entry " + std::to_string(exe.entries.size() + 1);
        if (end - cursor < 12) {
            exe.problem = "the table ends without a last entry (" + which + " would begin "
                          "with fewer than 12 bytes left)";
            return;
        }
        Entry entry{static_cast<uint32_t>(littleEndian(cursor, 4)), littleEndian(cursor + 4, 8), {}, {}};
        if (entry.flags > 7) {
            exe.problem = which + ": flags " + std::to_string(entry.flags) + " (only 0 to 7 are valid)";
            return;
        }
        const unsigned char* text = cursor + 12;
        // A second string is measured and checked like the name so that the next entry is found
        // behind it, but its text is dropped; nameProblem refuses such an entry later.
        int strings = entry.flags & flagHasSecondString ? 2 : 1;
        for (int s = 0; s < strings; ++s) {
            std::u16string value;
            for (;;) {
                if (end - text < 2) {
                    exe.problem = which + ": a name runs past the end of the table";
                    return;
                }
                char16_t unit = static_cast<char16_t>(littleEndian(text, 2));
                text += 2;
                if (!unit) break;
                // Tested before the unit is added, so a name of exactly 4095 units passes and the
                // 4096th unit is the fault.
                if (value.size() == nameUnitLimit) {
                    exe.problem = which + ": a name is longer than 4095 units";
                    return;
                }
                value += unit;
            }
            if (value.empty()) {
                exe.problem = which + ": " + (s ? "the second string" : "the name") + " is empty";
                return;
            }
            if (s == 0) entry.name = value;
        }
        entry.utf8Name = utf16ToUtf8(entry.name);
        cursor = text;
        exe.entries.push_back(entry);
        if (entry.flags & flagLastEntry) break;
    }
    if (cursor != end) {
        exe.problem = std::to_string(end - cursor) + " bytes follow the last entry in the table";
    }
}

// Steps from frame to frame by their compressed sizes without decoding the contents, so damage
// inside a block can still show up in decodeStream. On a damaged frame the count stays at the
// frames before it.
void countFrames(Executable& exe) {
    const unsigned char* stream = exe.attached + 16 + exe.tableSize;
    uint64_t left = exe.streamSize;
    while (left > 0) {
        size_t size = ZSTD_findFrameCompressedSize(stream, left);
        if (ZSTD_isError(size)) {
            if (exe.problem.empty()) {
                exe.problem = "frame " + std::to_string(exe.frames + 1) + " of the stream is damaged: " +
                              ZSTD_getErrorName(size);
            }
            return;
        }
        ++exe.frames;
        stream += size;
        left -= size;
    }
}

// Fills exe, whose attached pointer then points into its own image bytes.
void readExecutable(const std::string& path, Executable& exe) {
    exe.path = path;
    std::string problem;
    if (!readPeImage(readWholeFile(path), exe.image, problem)) refuse(path + ": " + problem);
    const char* foreign = ": is a PE image, but not one of tarqen's executables";
    // 0x8664 is the x64 machine type and 0x2000 the flag of a DLL.
    if (exe.image.machine != 0x8664 || (exe.image.characteristics & 0x2000)) refuse(path + foreign);
    const PeSection* directory = findSection(exe.image, ".tarqen");
    const unsigned char* fields = nullptr;
    // The 28 bytes are the 8-byte magic and five 4-byte RVAs: the data at 8, its length at 12, and
    // the three strings at 16, 20 and 24.
    if (!directory || !bytesAt(exe.image, directory->virtualAddress, 28, fields) ||
        memcmp(fields, directoryMagic, 8) != 0) {
        refuse(path + foreign + " (it has no .tarqen section)");
    }
    uint32_t dataRva = littleEndian(fields + 8, 4), lengthRva = littleEndian(fields + 12, 4);
    const unsigned char* length = nullptr;
    std::u16string spec, product, version;
    if (!bytesAt(exe.image, lengthRva, 8, length)) refuse(path + ": damaged: the attached data's length lies outside the image");
    exe.attachedLength = littleEndian(length, 8);
    // This bounds check over the full length is what lets readTable and countFrames work with
    // plain pointers afterwards.
    if (!bytesAt(exe.image, dataRva, exe.attachedLength, exe.attached)) {
        refuse(path + ": damaged: the attached data lies outside the image (is it cut short?)");
    }
    if (!wideStringAt(exe.image, littleEndian(fields + 16, 4), spec) ||
        !wideStringAt(exe.image, littleEndian(fields + 20, 4), product) ||
        !wideStringAt(exe.image, littleEndian(fields + 24, 4), version)) {
        refuse(path + ": damaged: a build-time setting lies outside the image");
    }
    exe.targetSpec = utf16ToUtf8(spec);
    exe.product = utf16ToUtf8(product);
    exe.version = utf16ToUtf8(version);
    std::string manifest, versionResource;
    // Resource types 24 and 16 are the manifest and the version resource. An image without them is
    // still accepted; the fields they would fill stay empty.
    if (findResource(exe.image, 24, 1, manifest)) {
        exe.executionLevel = attributeOf(manifest, "requestedExecutionLevel", "level");
        exe.manifestName = attributeOf(manifest, "assemblyIdentity", "name");
    }
    VersionBlock block;
    if (findResource(exe.image, 16, 1, versionResource) && readVersionBlock(versionResource, block)) {
        exe.fileVersion = block.fileVersion;
        for (const auto& [key, value] : block.strings) exe.versionStrings.emplace_back(utf16ToUtf8(key), utf16ToUtf8(value));
    }
    readTable(exe);
    if (exe.problem.empty()) countFrames(exe);
}

// The launcher's rules for a table name: every level a name Windows stores
// unchanged, the folder walk's own rules.
std::string nameProblem(const Entry& entry, size_t index) {
    std::string which = "entry " + std::to_string(index + 1) + " (" + entry.utf8Name + ")";
    if (hasUnpairedSurrogate(entry.name)) return which + ": the name holds an unpaired surrogate";
    if (entry.flags & flagHasSecondString) return which + ": has a second string, which the launcher refuses";
    size_t start = 0;
    const std::string& name = entry.utf8Name;
    for (;;) {
        // Walks the levels between separators: a\b.txt gives a and then b.txt. A leading, doubled
        // or trailing backslash leaves an empty level. A slash is searched for as well so that it
        // is refused and not taken for part of a level.
        size_t end = name.find_first_of("\\/", start);
        std::string level = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (level.empty()) return which + ": the name has an empty level";
        if (end != std::string::npos && name[end] == '/') return which + ": the name holds a slash";
        try {
            checkWindowsName(level, which);
        } catch (const PackError& error) {
            return error.message;
        }
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

struct Output {
    int fd = -1;
    std::string path;
};

void writeAll(Output& out, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(out.fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            failInternally(out.path + ": cannot be written: " + strerror(errno));
        }
        data += written;
        size -= written;
    }
}

// Opens root/<name>, making its directories; the name has passed nameProblem.
Output createFile(const std::string& root, const std::string& name) {
    std::string path = root;
    size_t start = 0;
    for (size_t sep = name.find('\\'); sep != std::string::npos; sep = name.find('\\', start)) {
        path += "/" + name.substr(start, sep - start);
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) failInternally(path + ": cannot be made: " + strerror(errno));
        start = sep + 1;
    }
    path += "/" + name.substr(start);
    // O_EXCL makes the open fail on an existing path, which shows two entries that lead to the
    // same file instead of overwriting the first.
    Output out{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), path};
    if (out.fd < 0) {
        if (errno == EEXIST) refuse(path + ": two entries have this name");
        failInternally(path + ": cannot be written: " + strerror(errno));
    }
    return out;
}

// Decodes the whole stream, entry by entry in table order, with zstd's own
// frame checks (checksums included where the frames carry them); writes the
// files below root when it is given. Returns the first problem.
std::string decodeStream(const Executable& exe, const std::string& root) {
    // All names are checked before the first file is made, because createFile relies on them, and
    // so a bad last name leaves nothing half written.
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        std::string problem = nameProblem(exe.entries[i], i);
        if (!problem.empty()) return problem;
    }
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> decoder(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!decoder) failInternally("zstd: out of memory");
    // The launcher's decoder keeps zstd's default window limit (128 MiB).
    ZSTD_inBuffer input{exe.attached + 16 + exe.tableSize, exe.streamSize, 0};
    std::vector<char> window(128 * 1024);
    // The bytes from windowPos up to windowUsed are decoded but not yet handed to a file. The
    // files lie end to end in the decoded stream, so these carry over from one entry to the next.
    // lastResult is zstd's last return value, 0 when a frame is complete and flushed.
    size_t windowUsed = 0, windowPos = 0, lastResult = 0;
    // Overwrites the window, so call it only when the bytes in it have been used or counted.
    auto refill = [&]() -> std::string {
        ZSTD_outBuffer output{window.data(), window.size(), 0};
        lastResult = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(lastResult)) return std::string("zstd: ") + ZSTD_getErrorName(lastResult);
        windowUsed = output.pos;
        windowPos = 0;
        return "";
    };
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        const Entry& entry = exe.entries[i];
        std::string which = "entry " + std::to_string(i + 1) + " (" + entry.utf8Name + ")";
        Output out;
        if (!root.empty()) out = createFile(root, entry.utf8Name);
        uint64_t left = entry.size;
        while (left > 0) {
            if (windowPos == windowUsed) {
                // Used-up input alone does not end the stream: while lastResult is not 0 the
                // decoder may still hold output, so one more refill is tried, and the test after
                // it catches the case without progress.
                if (input.pos == input.size && lastResult == 0) {
                    if (out.fd >= 0) close(out.fd);
                    return which + ": the stream ends " + std::to_string(left) + " bytes before the end of this file";
                }
                std::string problem = refill();
                if (!problem.empty()) {
                    if (out.fd >= 0) close(out.fd);
                    return which + ": the stream is damaged: " + problem;
                }
                if (windowUsed == 0 && input.pos == input.size) {
                    if (out.fd >= 0) close(out.fd);
                    return which + ": the stream ends " + std::to_string(left) + " bytes before the end of this file";
                }
            }
            // Stops at the end of the file or of the window. With a full window of 131072 bytes
            // and files of 100000 and 50000, the second takes 31072 now and 18928 after a refill.
            size_t take = static_cast<size_t>(std::min<uint64_t>(left, windowUsed - windowPos));
            if (out.fd >= 0) writeAll(out, window.data() + windowPos, take);
            windowPos += take;
            left -= take;
        }
        if (out.fd >= 0 && close(out.fd) != 0) failInternally(out.path + ": cannot be written: " + strerror(errno));
    }
    // The packer's stream ends exactly with the last file, its last frame complete.
    uint64_t behind = windowUsed - windowPos;
    // Goes on past the last file because the frame's end, with its checksum if it has one, may
    // still be unread. A refill with no output and no input left means that the frame never ends.
    while (input.pos < input.size || lastResult != 0) {
        std::string problem = refill();
        if (!problem.empty()) return "behind the last file, the stream is damaged: " + problem;
        behind += windowUsed;
        if (windowUsed == 0 && input.pos == input.size) break;
    }
    if (behind) return "the stream holds " + std::to_string(behind) + " bytes behind the last file";
    if (lastResult != 0) return "the last frame of the stream is cut short";
    return "";
}

// Fills with spaces on the left, so 42 at width 4 gets two spaces before it. Longer text is
// returned whole.
std::string paddedRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void printTable(const Executable& exe) {
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"product", exe.product},
        {"version", exe.version},
        {"file version", exe.fileVersion},
        {"target spec", exe.targetSpec},
        {"execution level", exe.executionLevel},
        {"manifest name", exe.manifestName},
        {"attached data", std::to_string(exe.attachedLength) + " bytes"},
        {"table", std::to_string(exe.tableSize) + " bytes, " + std::to_string(exe.entries.size()) + " files"},
        {"stream", std::to_string(exe.streamSize) + " bytes, " + std::to_string(exe.frames) +
                       (exe.frames == 1 ? " frame" : " frames")},
    };
    for (const auto& [key, value] : settings) printf("%-16s %s\n", key.c_str(), value.c_str());
    size_t sizeWidth = 4;
    for (const Entry& entry : exe.entries) sizeWidth = std::max(sizeWidth, std::to_string(entry.size).size());
    printf("\n%s  %s  name\n", "flags", paddedRight("size", sizeWidth).c_str());
    for (const Entry& entry : exe.entries) {
        printf("%5u  %s  %s\n", entry.flags, paddedRight(std::to_string(entry.size), sizeWidth).c_str(),
               entry.utf8Name.c_str());
    }
}

nlohmann::json asJson(const Executable& exe) {
    nlohmann::json strings = nlohmann::json::array();
    for (const auto& [key, value] : exe.versionStrings) strings.push_back({{"key", key}, {"value", value}});
    nlohmann::json files = nlohmann::json::array();
    for (const Entry& entry : exe.entries) {
        files.push_back({{"name", entry.utf8Name}, {"size", entry.size}, {"flags", entry.flags}});
    }
    return {{"file", exe.path},
            {"product", exe.product},
            {"version", exe.version},
            {"fileVersion", exe.fileVersion},
            {"targetSpec", exe.targetSpec},
            {"executionLevel", exe.executionLevel},
            {"manifestName", exe.manifestName},
            {"versionStrings", strings},
            {"attachedDataSize", exe.attachedLength},
            {"tableSize", exe.tableSize},
            {"streamSize", exe.streamSize},
            {"frames", exe.frames},
            {"files", files}};
}

// Quotes the path for the shell: each single quote closes the string, adds an escaped quote and
// opens it again. The double dash keeps a leading dash from being read as an option. A failure is
// only reported, so the error that led here stays the main one.
void removeTree(const std::string& path) {
    std::string command = "rm -rf -- '";
    for (char c : path) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "tarqen inspect: %s: could not be removed\n", path.c_str());
}

int extract(const Executable& exe, const std::string& dir) {
    struct stat info;
    // lstat does not follow links, so a link that points nowhere also counts as existing.
    if (lstat(dir.c_str(), &info) == 0) refuse("--extract " + dir + ": exists already; give a new directory");
    // Written under a temporary name beside it, renamed once every file is out.
    size_t slash = dir.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash ? slash : 1);
    // Beside the target, so that the rename stays within one file system; the process id keeps two
    // runs apart.
    std::string partial = dir + ".partial" + std::to_string(getpid());
    if (mkdir(partial.c_str(), 0755) != 0) {
        refuse("--extract " + dir + ": cannot be made in " + parent + ": " + strerror(errno));
    }
    std::string problem;
    try {
        // decodeStream can fail in two ways, by throwing or by returning a problem, and both must
        // remove the partial directory.
        problem = decodeStream(exe, partial);
    } catch (...) {
        removeTree(partial);
        throw;
    }
    if (!problem.empty()) {
        removeTree(partial);
        refuse(exe.path + ": " + problem);
    }
    if (rename(partial.c_str(), dir.c_str()) != 0) {
        removeTree(partial);
        failInternally(dir + ": cannot be made: " + strerror(errno));
    }
    printf("%s: %zu files extracted into %s\n", exe.path.c_str(), exe.entries.size(), dir.c_str());
    return 0;
}

}  // namespace

void checkTarqenExecutable(const std::string& path) {
    Executable exe;
    readExecutable(path, exe);
    if (!exe.problem.empty()) refuse(path + ": " + exe.problem);
}

int inspectExecutable(const InspectOptions& options) {
    Executable exe;
    readExecutable(options.executable, exe);
    if (!exe.problem.empty()) refuse(exe.path + ": " + exe.problem);
    // Extraction decodes the stream and reports by itself, so verify and json have no effect with
    // it.
    if (!options.extractDir.empty()) return extract(exe, options.extractDir);
    if (options.verify) {
        std::string problem = decodeStream(exe, "");
        if (!problem.empty()) refuse(exe.path + ": " + problem);
    }
    if (options.json) {
        nlohmann::json document = asJson(exe);
        if (options.verify) document["verified"] = true;
        printf("%s\n", document.dump(2).c_str());
    } else {
        printTable(exe);
        if (options.verify) {
            uint64_t total = 0;
            for (const Entry& entry : exe.entries) total += entry.size;
            printf("\nverified: %zu files, %llu bytes decoded; names, sizes, frames and the table's end are sound\n",
                   exe.entries.size(), static_cast<unsigned long long>(total));
        }
    }
    return 0;
}
