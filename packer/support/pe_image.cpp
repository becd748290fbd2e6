#include "pe_image.h"

#include <algorithm>

#include "pack_error.h"

namespace {

uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

const unsigned char* at(const std::string& bytes, uint64_t offset) {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
}

bool fits(const std::string& bytes, uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// The offset of what the entry with this id (or the first one, with anyId)
// of a resource directory points to; nothing when it has none.
std::optional<uint32_t> resourceEntry(const std::string& tree, uint32_t directory, uint32_t id, bool anyId) {
    if (!fits(tree, directory, 16)) return std::nullopt;
    const unsigned char* header = at(tree, directory);
    uint32_t named = littleEndian(header + 12, 2), ids = littleEndian(header + 14, 2);
    if (!fits(tree, directory + 16, (uint64_t(named) + ids) * 8)) return std::nullopt;
    for (uint32_t i = named; i < named + ids; ++i) {
        const unsigned char* entry = at(tree, directory + 16 + 8 * i);
        if (anyId || littleEndian(entry, 4) == id) return static_cast<uint32_t>(littleEndian(entry + 4, 4));
    }
    return std::nullopt;
}

std::u16string wideKey(const std::string& block, size_t& offset, size_t end) {
    std::u16string key;
    while (offset + 2 <= end) {
        char16_t unit = static_cast<char16_t>(littleEndian(at(block, offset), 2));
        offset += 2;
        if (!unit) break;
        key += unit;
    }
    return key;
}

size_t aligned4(size_t offset) { return (offset + 3) & ~size_t(3); }

}  // namespace

std::optional<uint16_t> peMachine(const std::string& bytes) {
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
    uint64_t pe = littleEndian(at(bytes, 0x3C), 4);
    if (!fits(bytes, pe, 24) || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
    return static_cast<uint16_t>(littleEndian(at(bytes, pe + 4), 2));
}

PeImage readPeImage(std::string bytes, const std::string& subject, const std::string& advice) {
    auto refuseBecause = [&](const std::string& problem) { refuse(subject + problem + advice); };
    PeImage image;
    image.bytes = std::move(bytes);
    const std::string& file = image.bytes;
    std::optional<uint16_t> machine = peMachine(file);
    if (!machine) refuseBecause("is not a PE image");
    uint64_t pe = littleEndian(at(file, 0x3C), 4);
    const unsigned char* header = at(file, pe + 4);
    image.machine = *machine;
    uint32_t sectionCount = littleEndian(header + 2, 2), optionalSize = littleEndian(header + 16, 2);
    image.characteristics = littleEndian(header + 18, 2);
    const char* outside = "is a PE image whose headers lie outside the file";
    if (!fits(file, pe + 24, optionalSize) || optionalSize < 112) refuseBecause(outside);
    const unsigned char* optional = at(file, pe + 24);
    if (littleEndian(optional, 2) != 0x20B) refuseBecause("is not a 64-bit PE image");
    image.imageBase = littleEndian(optional + 24, 8);
    image.optionalHeaderOffset = pe + 24;
    image.sectionAlignment = littleEndian(optional + 32, 4);
    image.fileAlignment = littleEndian(optional + 36, 4);
    image.sizeOfImage = littleEndian(optional + 56, 4);
    image.sizeOfHeaders = littleEndian(optional + 60, 4);
    image.checksumOffset = pe + 24 + 64;
    image.checksum = littleEndian(optional + 64, 4);
    image.subsystem = littleEndian(optional + 68, 2);
    uint32_t directories = littleEndian(optional + 108, 4);
    image.dataDirectoryCount = std::min<uint32_t>(directories, (optionalSize - 112) / 8);
    if (directories > 2 && optionalSize >= 112 + 8 * 3) {
        image.resourceRva = littleEndian(optional + 112 + 16, 4);
        image.resourceSize = littleEndian(optional + 112 + 20, 4);
    }
    uint64_t table = pe + 24 + optionalSize;
    image.sectionTableOffset = table;
    if (!fits(file, table, uint64_t(sectionCount) * 40)) refuseBecause(outside);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const unsigned char* section = at(file, table + 40 * i);
        PeSection s;
        s.name = std::string(reinterpret_cast<const char*>(section), 8);
        s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
        s.virtualSize = littleEndian(section + 8, 4);
        s.virtualAddress = littleEndian(section + 12, 4);
        s.rawSize = littleEndian(section + 16, 4);
        s.rawOffset = littleEndian(section + 20, 4);
        s.characteristics = littleEndian(section + 36, 4);
        if (s.rawSize && !fits(file, s.rawOffset, s.rawSize)) {
            refuseBecause("is cut short: its section " + s.name + " lies outside the file");
        }
        image.sections.push_back(s);
    }
    return image;
}

void ImageChecksum::add(const unsigned char* bytes, size_t size) {
    size_t i = 0;
    if (oddByteWaits && size > 0) {
        sum += uint64_t(bytes[i++]) << 8;
        oddByteWaits = false;
    }
    for (; i + 1 < size; i += 2) sum += bytes[i] | uint64_t(bytes[i + 1]) << 8;
    if (i < size) {
        sum += bytes[i];
        oddByteWaits = true;
    }
}

uint32_t ImageChecksum::finish(uint64_t fileLength) const {
    // Folding the carries once at the end gives what folding them after
    // every word gives: both are the sum modulo 0xFFFF, never 0 once a word
    // was non-zero.
    uint64_t folded = sum;
    while (folded >> 16) folded = (folded & 0xFFFF) + (folded >> 16);
    return static_cast<uint32_t>(folded + fileLength);
}

uint32_t computeImageChecksum(const PeImage& image) {
    const std::string& file = image.bytes;
    const unsigned char* bytes = at(file, 0);
    // The field's four bytes count as zero wherever the header puts them.
    uint64_t field = std::min<uint64_t>(image.checksumOffset, file.size());
    uint64_t behind = std::min<uint64_t>(field + 4, file.size());
    ImageChecksum checksum;
    checksum.add(bytes, field);
    checksum.add(bytes + behind, file.size() - behind);
    return checksum.finish(file.size());
}

const PeSection* findSection(const PeImage& image, const std::string& name) {
    for (const PeSection& section : image.sections) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

const unsigned char* bytesAt(const PeImage& image, uint32_t rva, uint64_t size) {
    for (const PeSection& section : image.sections) {
        uint64_t inFile = std::min(section.rawSize, std::max(section.virtualSize, section.rawSize));
        if (rva >= section.virtualAddress && rva - section.virtualAddress <= inFile &&
            size <= inFile - (rva - section.virtualAddress)) {
            return at(image.bytes, uint64_t(section.rawOffset) + (rva - section.virtualAddress));
        }
    }
    return nullptr;
}

// The RVA of data directory index (1 imports, 13 delay imports); 0 when
// the image has no such directory.
static uint32_t dataDirectoryRva(const PeImage& image, uint32_t index) {
    if (index >= image.dataDirectoryCount) return 0;
    uint64_t entry = image.optionalHeaderOffset + 112 + 8 * uint64_t(index);
    return fits(image.bytes, entry, 8) ? static_cast<uint32_t>(littleEndian(at(image.bytes, entry), 4)) : 0;
}

// A NUL-terminated module name at rva inside one section; a system loader
// takes no name longer than a path, so the walk stops there.
static std::optional<std::string> moduleNameAt(const PeImage& image, uint32_t rva) {
    std::string name;
    for (uint32_t offset = 0; offset < 4096; ++offset) {
        const unsigned char* byte = bytesAt(image, rva + offset, 1);
        if (!byte) return std::nullopt;
        if (!*byte) return name;
        name += static_cast<char>(*byte);
    }
    return std::nullopt;
}

std::vector<ImportedModule> importedModules(const PeImage& image) {
    std::vector<ImportedModule> modules;
    auto add = [&](uint32_t nameRva, bool delayed) {
        std::optional<std::string> name = moduleNameAt(image, nameRva);
        if (!name || name->empty()) return;
        for (const ImportedModule& known : modules) {
            if (known.name == *name) return;
        }
        modules.push_back(ImportedModule{*name, delayed});
    };
    // Import descriptors of 20 bytes, the name's RVA at 12, ended by one of zeros.
    if (uint32_t table = dataDirectoryRva(image, 1)) {
        for (uint32_t offset = table;; offset += 20) {
            const unsigned char* descriptor = bytesAt(image, offset, 20);
            if (!descriptor || std::all_of(descriptor, descriptor + 20, [](unsigned char b) { return b == 0; })) break;
            add(static_cast<uint32_t>(littleEndian(descriptor + 12, 4)), false);
        }
    }
    // Delay-load descriptors of 32 bytes: attributes, then the name, as an
    // RVA when bit 0 of the attributes is set and as an address in the
    // older form; ended by one of zeros.
    if (uint32_t table = dataDirectoryRva(image, 13)) {
        for (uint32_t offset = table;; offset += 32) {
            const unsigned char* descriptor = bytesAt(image, offset, 32);
            if (!descriptor || std::all_of(descriptor, descriptor + 32, [](unsigned char b) { return b == 0; })) break;
            uint64_t name = littleEndian(descriptor + 4, 4);
            if (!(littleEndian(descriptor, 4) & 1)) name -= image.imageBase & 0xFFFFFFFFu;
            add(static_cast<uint32_t>(name), true);
        }
    }
    return modules;
}

std::optional<std::u16string> wideStringAt(const PeImage& image, uint32_t rva) {
    std::u16string text;
    for (uint32_t offset = 0;; offset += 2) {
        const unsigned char* unit = offset > 0x100000 ? nullptr : bytesAt(image, rva + offset, 2);
        if (!unit) return std::nullopt;
        char16_t value = static_cast<char16_t>(littleEndian(unit, 2));
        if (!value) return text;
        text += value;
    }
}

// The resource of the type with this id, or with first set the first entry
// of the type, named ones included.
static std::optional<std::string> findResourceEntry(const PeImage& image, uint32_t type, uint32_t id, bool first) {
    const unsigned char* start = image.resourceRva ? bytesAt(image, image.resourceRva, image.resourceSize) : nullptr;
    if (!start) return std::nullopt;
    std::string tree(reinterpret_cast<const char*>(start), image.resourceSize);
    const uint32_t subdirectory = 0x80000000u;
    std::optional<uint32_t> level1 = resourceEntry(tree, 0, type, false), level2;
    if (!level1 || !(*level1 & subdirectory)) return std::nullopt;
    if (first) {
        uint32_t directory = *level1 & ~subdirectory;
        if (!fits(tree, directory, 24) || littleEndian(at(tree, directory + 12), 2) + littleEndian(at(tree, directory + 14), 2) == 0) {
            return std::nullopt;
        }
        level2 = static_cast<uint32_t>(littleEndian(at(tree, directory + 16 + 4), 4));
    } else {
        level2 = resourceEntry(tree, *level1 & ~subdirectory, id, false);
    }
    if (!level2 || !(*level2 & subdirectory)) return std::nullopt;
    std::optional<uint32_t> leaf = resourceEntry(tree, *level2 & ~subdirectory, 0, true);
    if (!leaf || (*leaf & subdirectory) || !fits(tree, *leaf, 16)) return std::nullopt;
    uint32_t dataRva = littleEndian(at(tree, *leaf), 4), dataSize = littleEndian(at(tree, *leaf + 4), 4);
    const unsigned char* bytes = bytesAt(image, dataRva, dataSize);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), dataSize);
}

std::optional<std::string> findResource(const PeImage& image, uint32_t type, uint32_t id) {
    return findResourceEntry(image, type, id, false);
}

std::optional<std::string> findFirstResource(const PeImage& image, uint32_t type) {
    return findResourceEntry(image, type, 0, true);
}

// Nodes of the block: length, value length, type, key, padding, value,
// padding, children; VS_VERSION_INFO > StringFileInfo > table > strings.
std::optional<VersionBlock> readVersionBlock(const std::string& block) {
    VersionBlock result;
    if (block.size() < 6) return std::nullopt;
    size_t rootEnd = std::min<size_t>(littleEndian(at(block, 0), 2), block.size());
    size_t offset = 6;
    if (wideKey(block, offset, rootEnd) != u"VS_VERSION_INFO") return std::nullopt;
    offset = aligned4(offset);
    size_t valueLength = littleEndian(at(block, 2), 2);
    if (valueLength >= 52 && offset + 52 <= rootEnd && littleEndian(at(block, offset), 4) == 0xFEEF04BDu) {
        auto version = [&](size_t field) {
            uint32_t high = littleEndian(at(block, field), 4), low = littleEndian(at(block, field + 4), 4);
            return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                   std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
        };
        result.fileVersion = version(offset + 8);
        result.productVersion = version(offset + 16);
    }
    offset = aligned4(offset + valueLength);
    // Children of the root: StringFileInfo holds the tables.
    while (offset + 6 <= rootEnd) {
        size_t childLength = littleEndian(at(block, offset), 2);
        if (childLength < 6) return std::nullopt;
        size_t childEnd = std::min(offset + childLength, rootEnd), cursor = offset + 6;
        if (wideKey(block, cursor, childEnd) == u"StringFileInfo") {
            cursor = aligned4(cursor);
            // The first table only.
            if (cursor + 6 > childEnd) return std::nullopt;
            size_t tableEnd = std::min(cursor + size_t(littleEndian(at(block, cursor), 2)), childEnd);
            size_t entry = cursor + 6;
            wideKey(block, entry, tableEnd);
            entry = aligned4(entry);
            while (entry + 6 <= tableEnd) {
                size_t length = littleEndian(at(block, entry), 2);
                size_t units = littleEndian(at(block, entry + 2), 2);
                if (length < 6) return std::nullopt;
                size_t end = std::min(entry + length, tableEnd), text = entry + 6;
                std::u16string key = wideKey(block, text, end);
                text = aligned4(text);
                std::u16string value;
                for (size_t i = 0; i < units && text + 2 <= end; ++i, text += 2) {
                    char16_t unit = static_cast<char16_t>(littleEndian(at(block, text), 2));
                    if (!unit) break;
                    value += unit;
                }
                result.strings.emplace_back(key, value);
                entry = aligned4(entry + length);
            }
        }
        offset = aligned4(offset + childLength);
    }
    return result;
}

std::optional<VersionBlock> findVersionBlock(const PeImage& image) {
    const uint32_t resourceVersion = 16;
    std::optional<std::string> resource = findResource(image, resourceVersion, 1);
    if (!resource) resource = findFirstResource(image, resourceVersion);
    return resource ? readVersionBlock(*resource) : std::nullopt;
}
