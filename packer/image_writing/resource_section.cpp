#include "resource_section.h"

#include "byte_fields.h"

#include <algorithm>

namespace {

const uint32_t directoryBytes = 16, directoryEntryBytes = 8, dataEntryBytes = 16;
// Set in an entry's offset: it points to a directory of the next level.
const uint32_t subdirectoryBit = 0x80000000;

// A directory header with count numbered entries at offset; its time stamp
// and version stay zero, so that the same inputs give the same bytes.
void putDirectory(std::string& bytes, uint32_t offset, uint32_t count) { putLittleEndian(bytes, offset + 14, count, 2); }

void putEntry(std::string& bytes, uint32_t directory, uint32_t index, uint32_t id, uint32_t target) {
    uint32_t at = directory + directoryBytes + index * directoryEntryBytes;
    putLittleEndian(bytes, at, id, 4);
    putLittleEndian(bytes, at + 4, target, 4);
}

}  // namespace

std::string resourceSection(std::vector<Resource> resources, uint32_t sectionRva) {
    std::sort(resources.begin(), resources.end(),
              [](const Resource& a, const Resource& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; });
    std::vector<uint32_t> types;
    for (const Resource& resource : resources) {
        if (types.empty() || types.back() != resource.type) types.push_back(resource.type);
    }
    uint32_t count = static_cast<uint32_t>(resources.size());
    // Root, one id directory per type, one language directory per resource.
    uint32_t rootSize = directoryBytes + directoryEntryBytes * static_cast<uint32_t>(types.size());
    uint32_t idDirectoriesSize = 0;
    for (uint32_t type : types) {
        uint32_t ids = static_cast<uint32_t>(std::count_if(
            resources.begin(), resources.end(), [&](const Resource& resource) { return resource.type == type; }));
        idDirectoriesSize += directoryBytes + directoryEntryBytes * ids;
    }
    uint32_t languageDirectoryBytes = directoryBytes + directoryEntryBytes;
    uint32_t dataEntries = rootSize + idDirectoriesSize + languageDirectoryBytes * count;
    uint32_t dataStart = dataEntries + dataEntryBytes * count;

    std::string bytes(dataStart, '\0');
    putDirectory(bytes, 0, static_cast<uint32_t>(types.size()));
    uint32_t idDirectory = rootSize, languageDirectory = rootSize + idDirectoriesSize;
    size_t next = 0;
    for (uint32_t t = 0; t < types.size(); ++t) {
        putEntry(bytes, 0, t, types[t], subdirectoryBit | idDirectory);
        uint32_t ids = 0;
        uint32_t directory = idDirectory;
        for (; next < resources.size() && resources[next].type == types[t]; ++next, ++ids) {
            const Resource& resource = resources[next];
            putEntry(bytes, directory, ids, resource.id, subdirectoryBit | languageDirectory);
            putDirectory(bytes, languageDirectory, 1);
            uint32_t dataEntry = dataEntries + dataEntryBytes * static_cast<uint32_t>(next);
            putEntry(bytes, languageDirectory, 0, 0, dataEntry);
            languageDirectory += languageDirectoryBytes;
            while (bytes.size() % 8) bytes += '\0';
            putLittleEndian(bytes, dataEntry, sectionRva + static_cast<uint32_t>(bytes.size()), 4);
            putLittleEndian(bytes, dataEntry + 4, static_cast<uint32_t>(resource.data.size()), 4);
            bytes += resource.data;
        }
        putDirectory(bytes, directory, ids);
        idDirectory += directoryBytes + directoryEntryBytes * ids;
    }
    return bytes;
}
