#include "import_check.h"

#include <set>

#include "file_io.h"
#include "pack_error.h"
#include "pe_image.h"
#include "text_encoding.h"
#include "windows_dll_names.h"

namespace {

std::string fileNameOf(const std::string& relative) {
    size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Whether the file begins as a PE image does: the rest is read only then,
// so that a folder's data files cost one small read each.
bool looksLikePe(const std::string& path) {
    OwnedFile file = openForReading(path);
    char start[2];
    return file && fread(start, 1, 2, file.get()) == 2 && start[0] == 'M' && start[1] == 'Z';
}

}  // namespace

std::vector<MissingImport> findMissingImports(const std::vector<PackedFile>& files) {
    std::set<std::string> inFolder;
    for (const PackedFile& file : files) inFolder.insert(asciiLowerCase(fileNameOf(file.relative)));
    std::vector<MissingImport> missing;
    for (const PackedFile& file : files) {
        if (!looksLikePe(file.path)) continue;
        std::optional<std::string> bytes = readWholeFile(file.path);
        if (!bytes) refuse(file.path + ": cannot be read");
        PeImage image;
        try {
            image = readPeImage(std::move(*bytes), file.path);
        } catch (const PackError&) {
            // A 32-bit image, or no image at all: no 64-bit start loads it.
            continue;
        }
        for (const ImportedModule& module : importedModules(image)) {
            if (inFolder.count(asciiLowerCase(module.name)) || isWindowsDll(module.name)) continue;
            missing.push_back(MissingImport{file.path, module.name, module.delayed});
        }
    }
    return missing;
}

std::string describeMissingImport(const MissingImport& missing) {
    return missing.importer + " imports " + missing.module + (missing.delayed ? " (delay-loaded)" : "") +
           ", which is neither in the folder nor a DLL of Windows";
}
