// The resource section of a launcher executable: the directory tree the
// system reads (type, then id, then language) over the data of each
// resource. Every resource is numbered, language neutral (0).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Resource {
    uint32_t type;
    uint32_t id;
    std::string data;
};

// The section's bytes when it is loaded at sectionRva: the three levels of
// directories, sorted by number as the system requires, then the data
// entries, then each resource's data at an 8-byte boundary. Types and the
// ids of one type are unique in resources.
std::string resourceSection(std::vector<Resource> resources, uint32_t sectionRva);
