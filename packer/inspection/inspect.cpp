/*
 * Reads a packed executable through readInspectedExecutable and then extracts it, prints it,
 * writes it as JSON or writes its bill of materials. inspectExecutable picks the way: extraction
 * comes first, a call without options stays with the headers and the table, and the rest decode
 * the stream once into ExecutableContents. The listing and the JSON take their text settings from
 * one shared list and the content id and extraction directory from the same helpers, so the two
 * agree. Failures travel as exceptions, and a partial extraction is removed on the way.
 */
#include "inspect.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "counted.h"
#include "file_system.h"
#include "inspect_contents.h"
#include "inspect_layout.h"
#include "inspect_reader.h"
#include "pack_error.h"
#include "process.h"
#include "target_spec_grammar.h"
#include "temporary_file.h"

namespace {

// Pads on the left, so that numbers of different length line up at their last digit.
std::string paddedRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The text settings of the image: how the listing labels them and the key
// that the JSON gives them.
struct Setting {
    const char* label;
    const char* key;
    // Refers into the InspectedExecutable, so a Setting must not outlive it.
    const std::string& value;
};

// Both printSettings and asJson walk this list, so a text setting added here appears in both
// outputs.
std::vector<Setting> textSettingsOf(const InspectedExecutable& exe) {
    return {{"product", "product", exe.product},
            {"version", "version", exe.version},
            {"file version", "fileVersion", exe.fileVersion},
            {"target spec", "targetSpec", exe.targetSpec},
            {"subsystem", "subsystem", exe.subsystem},
            {"execution level", "executionLevel", exe.executionLevel},
            {"manifest name", "manifestName", exe.manifestName}};
}

bool keepsCache(const InspectedExecutable& exe) { return exe.keepsCache; }

// Empty without digests, which extractionDirectory takes as a value it cannot put in. The array
// has one place more than contentIdUnits for the terminating NUL.
std::string contentIdOf(const InspectedExecutable& exe) {
    char text[contentIdUnits + 1];
    formatContentId(exe.digests.dataDigest, text);
    return exe.digests.present ? text : "";
}

// Who made the image: the tarqen of the packer's stamp, when it has one.
std::string madeBy(const InspectedExecutable& exe) {
    if (exe.tarqenVersion.empty()) return "an earlier tarqen (its images carry no version)";
    return "tarqen " + exe.tarqenVersion + ", its launcher decoding with zstd " + exe.zstdVersion;
}

// The directory that the image's starts extract into, as far as the image
// itself decides it: the build-time values put in. The user's folders and
// what a start draws afresh stay as placeholders, named after it: they are
// the machine's and the start's, and the packers of both hosts say the same.
std::string extractionDirectory(const InspectedExecutable& exe) {
    const std::string& spec = exe.targetSpec;
    std::string resolved, notes;
    bool perRun = false;
    size_t at = 0;
    SpecToken token;
    // nextSpecToken moves at forward and describes each piece of the spec by start and length; the
    // loop ends when it returns false.
    while (nextSpecToken(spec.data(), spec.size(), at, token)) {
        std::string text = spec.substr(token.start, token.length);
        const Placeholder* placeholder = token.kind == specTokenPlaceholder
                                             ? findPlaceholder(spec.data() + token.start, token.length)
                                             : nullptr;
        // Literal text goes through as it is. A placeholder that is not known gets its braces
        // back, which the token's text leaves out.
        if (!placeholder) {
            resolved += token.kind == specTokenPlaceholder ? "{" + text + "}" : text;
            continue;
        }
        std::string value;
        switch (placeholder->value) {
        case valueProduct: value = exe.product; break;
        case valueVersion: value = exe.version; break;
        case valueContentId: value = contentIdOf(exe); break;
        default: break;
        }
        if (placeholder->kind == placeholderPerRun) perRun = true;
        // Empty covers the user's folders, what is drawn per run, and a build-time value that the
        // image lacks, such as the content id without digests. All stay in braces; a folder used
        // twice is noted once.
        if (value.empty()) {
            resolved += "{" + text + "}";
            if (placeholder->kind == placeholderPath && notes.find("{" + text + "}") == std::string::npos) {
                notes += (notes.empty() ? "" : ", ") + std::string("{") + text + "}";
            }
        } else {
            resolved += value;
        }
    }
    std::vector<std::string> said;
    if (!notes.empty()) {
        // The notes are joined with a comma, so a comma in them means at least two.
        bool several = notes.find(',') != std::string::npos;
        said.push_back(notes + (several ? ": the user's folders" : ": the user's folder") + " on the machine that runs it");
    }
    if (perRun) said.push_back("a new directory at every start");
    // The first remark opens the bracket, later ones follow a semicolon, and the return closes it:
    // two remarks come out as (first; second).
    for (size_t i = 0; i < said.size(); ++i) resolved += (i ? "; " : " (") + said[i];
    return said.empty() ? resolved : resolved + ")";
}

void printSettings(const InspectedExecutable& exe) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Setting& setting : textSettingsOf(exe)) rows.emplace_back(setting.label, setting.value);
    rows.emplace_back("mode", exe.mode == "exe" ? "exe (the first file is started as the child)"
                                                : "dll (a host run loads the first file)");
    rows.emplace_back("made by", madeBy(exe));
    rows.emplace_back("files", counted(exe.entries.size(), "file") + ", " + std::to_string(exe.totalSize) + " bytes");
    rows.emplace_back("attached data", std::to_string(exe.attachedLength) + " bytes");
    rows.emplace_back("table", std::to_string(exe.tableSize) + " bytes, " + counted(exe.entries.size(), "file"));
    rows.emplace_back("stream", std::to_string(exe.streamSize) + " bytes, " + std::to_string(exe.frames) +
                                    (exe.frames == 1 ? " frame" : " frames"));
    rows.emplace_back("digests", exe.digests.present ? "XXH3-64 of the attached data and of every file" : "none");
    rows.emplace_back("cache", keepsCache(exe) ? "kept, content id " + contentIdOf(exe)
                                               : "none (every start extracts afresh)");
    rows.emplace_back("extracts into", extractionDirectory(exe));
    for (const auto& [label, value] : rows) printf("%-16s %s\n", label.c_str(), value.c_str());
}

// The table, with what its flags say in its header.
void printFiles(const InspectedExecutable& exe) {
    // Starts at 4, the width of the heading size, and grows to the longest number.
    size_t sizeWidth = 4;
    for (const InspectedEntry& entry : exe.entries) sizeWidth = std::max(sizeWidth, std::to_string(entry.size).size());
    printf("\nflags: 0 a file, 4 the table's last file (1 means nothing; 2, a second string, the launcher refuses)\n");
    printf("%s  %s  name\n", "flags", paddedRight("size", sizeWidth).c_str());
    for (const InspectedEntry& entry : exe.entries) {
        printf("%5u  %s  %s\n", entry.flags, paddedRight(std::to_string(entry.size), sizeWidth).c_str(),
               entry.utf8Name.c_str());
    }
}

// A digest as the JSON gives it: 16 hex digits, as XXH3's own tools print it.
std::string hexDigest(uint64_t digest) {
    // 16 digits and the terminating NUL; zeros fill up on the left, so 0x2a gives
    // 000000000000002a.
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

nlohmann::json asJson(const InspectedExecutable& exe) {
    nlohmann::json strings = nlohmann::json::array();
    for (const auto& [key, value] : exe.versionStrings) strings.push_back({{"key", key}, {"value", value}});
    nlohmann::json files = nlohmann::json::array();
    for (const InspectedEntry& entry : exe.entries) {
        files.push_back({{"name", entry.utf8Name}, {"size", entry.size}, {"flags", entry.flags}});
        // Without digests the key is left out, so a reader cannot take a default value for a real
        // digest.
        if (exe.digests.present) files.back()["digest"] = hexDigest(entry.digest);
    }
    // An object's keys come out sorted, whatever the order they are set in.
    nlohmann::json document = {{"file", exe.path},
                               {"totalSize", exe.totalSize},
                               {"extractsInto", extractionDirectory(exe)},
                               {"mode", exe.mode},
                               {"versionStrings", strings},
                               {"attachedDataSize", exe.attachedLength},
                               {"tableSize", exe.tableSize},
                               {"streamSize", exe.streamSize},
                               {"frames", exe.frames},
                               {"extractionWorkers", exe.extractionWorkers},
                               {"files", files},
                               {"layout", attachedDataLayout(exe)}};
    if (exe.digests.present) document["dataDigest"] = hexDigest(exe.digests.dataDigest);
    if (!exe.tarqenVersion.empty()) document["tarqenVersion"] = exe.tarqenVersion;
    if (!exe.zstdVersion.empty()) document["zstdVersion"] = exe.zstdVersion;
    document["cache"] = keepsCache(exe);
    // contentId follows the cache flag here, while dataDigest follows the presence of digests.
    if (keepsCache(exe)) document["contentId"] = contentIdOf(exe);
    for (const Setting& setting : textSettingsOf(exe)) document[setting.key] = setting.value;
    return document;
}

int extract(const InspectedExecutable& exe, const std::string& dir) {
    PathKind existing = linkInfo(dir).kind;
    // A path whose state cannot be read is let through, so that makeDirectory below decides and
    // its errno names the cause.
    if (existing != PathKind::missing && existing != PathKind::unreadable) {
        refuse("--extract " + dir + ": exists already; give a new directory");
    }
    // Written under a temporary name beside it, renamed once every file is out.
    size_t slash = lastPathSeparator(dir);
    // Named in the message alone: out gives a dot, /out gives / and a/b gives a.
    std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash ? slash : 1);
    // Beside the target, so the final rename need not cross file systems; the process id keeps two
    // runs apart.
    std::string partialName = dir + ".partial" + std::to_string(processId());
    if (!makeDirectory(partialName, false)) {
        refuse("--extract " + dir + ": cannot be made in " + parent + ": " + strerror(errno));
    }
    TemporaryDirectory partial(partialName);
    try {
        extractInspectedStream(exe, partial.path());
    } catch (...) {
        // A failed cleanup is only reported; the error that stopped the extraction is thrown on as
        // the result.
        if (!partial.remove()) fprintf(stderr, "tarqen inspect: %s: could not be removed\n", partialName.c_str());
        throw;
    }
    if (!partial.commitAs(dir)) failInternally(dir + ": cannot be made: " + strerror(errno));
    printf("%s: %s extracted into %s\n", exe.path.c_str(), counted(exe.entries.size(), "file").c_str(), dir.c_str());
    return 0;
}

}  // namespace

// Relies on readInspectedExecutable to throw for a file it cannot accept, and then checks the
// checksum, which inspectExecutable does only when verifying.
void checkTarqenExecutable(const std::string& path) {
    InspectedExecutable exe;
    readInspectedExecutable(path, exe);
    checkImageChecksum(exe);
}

int inspectExecutable(const InspectOptions& options) {
    InspectedExecutable exe;
    readInspectedExecutable(options.executable, exe);
    // extract decodes the stream itself, so the other options have no effect together with it.
    if (!options.extractDir.empty()) return extract(exe, options.extractDir);
    // The short listing reads the headers and the table alone; everything
    // else decodes the stream once, reading the files' contents as it goes,
    // and checks the image's checksum when verifying.
    if (!options.json && !options.sbom && !options.verify && !options.files) {
        printSettings(exe);
        printf("\n--files lists the %s, --verify decodes and checks them, --sbom writes their bill of materials\n",
               counted(exe.entries.size(), "file").c_str());
        return 0;
    }
    // A listing of data that does not decode shows the table alone.
    std::optional<ExecutableContents> contents;
    try {
        contents = readExecutableContents(exe);
    } catch (const PackError&) {
        // These two cannot do without the contents. Throwing on here is what makes the
        // dereferences of contents in their branches below valid; the other branches test it
        // first.
        if (options.verify || options.sbom) throw;
    }
    if (options.verify) {
        // Both checks come before the first output, so a failed one leaves no listing or document
        // that says verified.
        checkImageChecksum(exe);
        checkEntrySignatures(exe, *contents);
    }
    // sbom wins over json when both are set.
    if (options.sbom) {
        printf("%s\n", billOfMaterials(exe, *contents).dump(2).c_str());
    } else if (options.json) {
        nlohmann::json document = asJson(exe);
        // asJson has put one object per entry into files, in table order, and addEntryContents
        // extends these.
        if (contents) addEntryContents(document["files"], *contents);
        if (options.verify) document["verified"] = true;
        printf("%s\n", document.dump(2).c_str());
    } else {
        printSettings(exe);
        printFiles(exe);
        if (contents) printEntrySignatures(exe, *contents);
        if (options.verify) {
            printf("\nverified: %s, %llu bytes decoded; names, sizes, frames and the table's end are sound%s\n",
                   counted(exe.entries.size(), "file").c_str(), static_cast<unsigned long long>(exe.totalSize),
                   exe.digests.present ? "; every digest matches" : "");
            printf("verified: the image checksum 0x%08x matches all %zu bytes of the file\n", exe.image.checksum,
                   exe.image.bytes.size());
        }
    }
    return 0;
}
