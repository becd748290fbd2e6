#include "pe_image.h"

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

// A resource directory's entry with this id, as the offset of what it points to.
bool resourceEntry(const std::string& tree, uint32_t directory, uint32_t id, bool anyId, uint32_t& target) {
    if (!fits(tree, directory, 16)) return false;
    const unsigned char* header = at(tree, directory);
    uint32_t named = littleEndian(header + 12, 2), ids = littleEndian(header + 14, 2);
    if (!fits(tree, directory + 16, (uint64_t(named) + ids) * 8)) return false;
    for (uint32_t i = named; i < named + ids; ++i) {
        const unsigned char* entry = at(tree, directory + 16 + 8 * i);
        if (anyId || littleEndian(entry, 4) == id) {
            target = littleEndian(entry + 4, 4);
            return true;
        }
    }
    return false;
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

bool readPeImage(const std::string& bytes, PeImage& image, std::string& problem) {
    image = PeImage{};
    image.bytes = bytes;
    problem = "is not a PE image";
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    uint64_t pe = littleEndian(at(bytes, 0x3C), 4);
    if (!fits(bytes, pe, 24) || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
    const unsigned char* header = at(bytes, pe + 4);
    image.machine = littleEndian(header, 2);
    uint32_t sectionCount = littleEndian(header + 2, 2), optionalSize = littleEndian(header + 16, 2);
    image.characteristics = littleEndian(header + 18, 2);
    problem = "is a PE image whose headers lie outside the file";
    if (!fits(bytes, pe + 24, optionalSize) || optionalSize < 112) return false;
    const unsigned char* optional = at(bytes, pe + 24);
    if (littleEndian(optional, 2) != 0x20B) {
        problem = "is not a 64-bit PE image";
        return false;
    }
    image.imageBase = littleEndian(optional + 24, 8);
    image.subsystem = littleEndian(optional + 68, 2);
    uint32_t directories = littleEndian(optional + 108, 4);
    if (directories > 2 && optionalSize >= 112 + 8 * 3) {
        image.resourceRva = littleEndian(optional + 112 + 16, 4);
        image.resourceSize = littleEndian(optional + 112 + 20, 4);
    }
    uint64_t table = pe + 24 + optionalSize;
    if (!fits(bytes, table, uint64_t(sectionCount) * 40)) return false;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const unsigned char* section = at(bytes, table + 40 * i);
        PeSection s;
        s.name = std::string(reinterpret_cast<const char*>(section), 8);
        s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
        s.virtualSize = littleEndian(section + 8, 4);
        s.virtualAddress = littleEndian(section + 12, 4);
        s.rawSize = littleEndian(section + 16, 4);
        s.rawOffset = littleEndian(section + 20, 4);
        if (s.rawSize && !fits(bytes, s.rawOffset, s.rawSize)) {
            problem = "is cut short: its section " + s.name + " lies outside the file";
            return false;
        }
        image.sections.push_back(s);
    }
    problem.clear();
    return true;
}

const PeSection* findSection(const PeImage& image, const std::string& name) {
    for (const PeSection& section : image.sections) {
        if (section.name == name) return &section;
    }
    return nullptr;
}

bool bytesAt(const PeImage& image, uint32_t rva, uint64_t size, const unsigned char*& data) {
    for (const PeSection& section : image.sections) {
        uint64_t inFile = std::min(section.rawSize, std::max(section.virtualSize, section.rawSize));
        if (rva >= section.virtualAddress && rva - section.virtualAddress <= inFile &&
            size <= inFile - (rva - section.virtualAddress)) {
            data = at(image.bytes, uint64_t(section.rawOffset) + (rva - section.virtualAddress));
            return true;
        }
    }
    return false;
}

bool wideStringAt(const PeImage& image, uint32_t rva, std::u16string& text) {
    text.clear();
    for (uint32_t offset = 0;; offset += 2) {
        const unsigned char* unit = nullptr;
        if (offset > 0x100000 || !bytesAt(image, rva + offset, 2, unit)) return false;
        char16_t value = static_cast<char16_t>(littleEndian(unit, 2));
        if (!value) return true;
        text += value;
    }
}

bool findResource(const PeImage& image, uint32_t type, uint32_t id, std::string& data) {
    const unsigned char* start = nullptr;
    if (!image.resourceRva || !bytesAt(image, image.resourceRva, image.resourceSize, start)) return false;
    std::string tree(reinterpret_cast<const char*>(start), image.resourceSize);
    const uint32_t subdirectory = 0x80000000u;
    uint32_t level1 = 0, level2 = 0, leaf = 0;
    if (!resourceEntry(tree, 0, type, false, level1) || !(level1 & subdirectory)) return false;
    if (!resourceEntry(tree, level1 & ~subdirectory, id, false, level2) || !(level2 & subdirectory)) return false;
    if (!resourceEntry(tree, level2 & ~subdirectory, 0, true, leaf) || (leaf & subdirectory)) return false;
    if (!fits(tree, leaf, 16)) return false;
    uint32_t dataRva = littleEndian(at(tree, leaf), 4), dataSize = littleEndian(at(tree, leaf + 4), 4);
    const unsigned char* bytes = nullptr;
    if (!bytesAt(image, dataRva, dataSize, bytes)) return false;
    data.assign(reinterpret_cast<const char*>(bytes), dataSize);
    return true;
}

// Nodes of the block: length, value length, type, key, padding, value,
// padding, children; VS_VERSION_INFO > StringFileInfo > table > strings.
bool readVersionBlock(const std::string& block, VersionBlock& result) {
    result = VersionBlock{};
    if (block.size() < 6) return false;
    size_t rootEnd = std::min<size_t>(littleEndian(at(block, 0), 2), block.size());
    size_t offset = 6;
    if (wideKey(block, offset, rootEnd) != u"VS_VERSION_INFO") return false;
    offset = aligned4(offset);
    size_t valueLength = littleEndian(at(block, 2), 2);
    if (valueLength >= 52 && offset + 52 <= rootEnd && littleEndian(at(block, offset), 4) == 0xFEEF04BDu) {
        uint32_t high = littleEndian(at(block, offset + 8), 4), low = littleEndian(at(block, offset + 12), 4);
        result.fileVersion = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                             std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
    }
    offset = aligned4(offset + valueLength);
    // Children of the root: StringFileInfo holds the tables.
    while (offset + 6 <= rootEnd) {
        size_t childLength = littleEndian(at(block, offset), 2);
        if (childLength < 6) return false;
        size_t childEnd = std::min(offset + childLength, rootEnd), cursor = offset + 6;
        if (wideKey(block, cursor, childEnd) == u"StringFileInfo") {
            cursor = aligned4(cursor);
            // The first table only.
            if (cursor + 6 > childEnd) return false;
            size_t tableEnd = std::min(cursor + size_t(littleEndian(at(block, cursor), 2)), childEnd);
            size_t entry = cursor + 6;
            wideKey(block, entry, tableEnd);
            entry = aligned4(entry);
            while (entry + 6 <= tableEnd) {
                size_t length = littleEndian(at(block, entry), 2);
                size_t units = littleEndian(at(block, entry + 2), 2);
                if (length < 6) return false;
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
    return true;
}
