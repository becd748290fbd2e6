// Reading a PE image on the host: the headers, the section table and the
// resource tree, every offset checked against the file before it is used.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PeSection {
    std::string name;
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct PeImage {
    std::string bytes;  // the whole file
    uint16_t machine = 0, characteristics = 0, subsystem = 0;
    uint64_t imageBase = 0;
    uint32_t resourceRva = 0, resourceSize = 0;
    std::vector<PeSection> sections;
};

// Reads the headers of a PE32+ image held in bytes; false with the reason in
// problem when it is not one or when its headers point outside the file.
bool readPeImage(const std::string& bytes, PeImage& image, std::string& problem);

// The section of this name, or null.
const PeSection* findSection(const PeImage& image, const std::string& name);

// Points data at size bytes from rva when they lie wholly inside one
// section's bytes in the file; false otherwise.
bool bytesAt(const PeImage& image, uint32_t rva, uint64_t size, const unsigned char*& data);

// A NUL-terminated UTF-16LE string at rva inside one section; false when
// its end is not inside it.
bool wideStringAt(const PeImage& image, uint32_t rva, std::u16string& text);

// The data of the resource type/id in its first language; false when the
// image has none or the tree points outside the file.
bool findResource(const PeImage& image, uint32_t type, uint32_t id, std::string& data);

// From a version resource: the fixed part's file version (A.B.C.D) and the
// strings of its first string table, in their order.
struct VersionBlock {
    std::string fileVersion;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};
bool readVersionBlock(const std::string& resource, VersionBlock& block);
