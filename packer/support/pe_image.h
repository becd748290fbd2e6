// Reading a PE image on the host: the headers, the section table and the
// resource tree, every offset checked against the file before it is used.
//
// Reading the headers is the one step that fails: bytes that are no PE32+
// image are refused (PackError, exit 1). Every look-up inside an image that
// has been read is a query whose "not there" is an answer: a null pointer
// or an empty optional, never an error.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct PeSection {
    std::string name;
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
    uint32_t characteristics;
};

struct PeImage {
    std::string bytes;  // the whole file
    uint16_t machine = 0, characteristics = 0, subsystem = 0;
    uint64_t imageBase = 0;
    // The optional header's CheckSum field: where it lies in the file and
    // what it holds.
    uint64_t checksumOffset = 0;
    uint32_t checksum = 0;
    uint32_t resourceRva = 0, resourceSize = 0;
    // Where the optional header and the section table lie in the file, and
    // the layout fields an image writer keeps or changes.
    uint64_t optionalHeaderOffset = 0, sectionTableOffset = 0;
    uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfImage = 0, sizeOfHeaders = 0;
    uint32_t dataDirectoryCount = 0;
    std::vector<PeSection> sections;
};

// The machine of the file header, as soon as the bytes carry the DOS and PE
// signatures, whatever follows; nothing when they do not. A caller that
// names the machine in its refusal asks this first: an image for another
// machine may well have no 64-bit optional header.
std::optional<uint16_t> peMachine(const std::string& bytes);

// Reads the headers of the PE32+ image held in bytes. Refuses (exit 1) bytes
// that are no such image or whose headers or sections point outside the
// file, with the message subject + the reason + advice, for example
// "app/x.dll: the entry " + "is not a PE image" + "; it must be ...".
PeImage readPeImage(std::string bytes, const std::string& subject, const std::string& advice = "");

// The image checksum of the file's bytes, as the system computes it: the
// 16-bit little-endian words of the whole file (a last odd byte padded with
// zero) added with their carries folded back in, the CheckSum field itself
// counted as zero, plus the file's length. A signature is part of the file:
// the signing tool writes the checksum of the signed file.
uint32_t computeImageChecksum(const PeImage& image);

// The same checksum over a file written piece by piece: add() the pieces in
// file order, the CheckSum field left out or zero, then finish() with the
// file's length. A piece may end in the middle of a word.
struct ImageChecksum {
    uint64_t sum = 0;
    bool oddByteWaits = false;  // the last piece ended in the middle of a word
    void add(const unsigned char* bytes, size_t size);
    uint32_t finish(uint64_t fileLength) const;
};

// The section of this name, or null.
const PeSection* findSection(const PeImage& image, const std::string& name);

// The size bytes from rva when they lie wholly inside one section's bytes
// in the file; null otherwise.
const unsigned char* bytesAt(const PeImage& image, uint32_t rva, uint64_t size);

// A NUL-terminated UTF-16LE string at rva inside one section; nothing when
// its end is not inside it.
std::optional<std::u16string> wideStringAt(const PeImage& image, uint32_t rva);

// The DLLs that the image names in its import table and its delay-load
// table, in the order of the tables, each once (letter case as written);
// delayed says which table named it. A table that points outside the file
// ends where it does: what was read so far is the answer.
struct ImportedModule {
    std::string name;
    bool delayed;
};
std::vector<ImportedModule> importedModules(const PeImage& image);

// The data of the resource type/id in its first language; nothing when the
// image has none or the tree points outside the file.
std::optional<std::string> findResource(const PeImage& image, uint32_t type, uint32_t id);

// The data of the first resource of the type (named or numbered, as the
// system orders them: the one Explorer shows), in its first language.
std::optional<std::string> findFirstResource(const PeImage& image, uint32_t type);

// From a version resource: the fixed part's file and product versions
// (A.B.C.D) and the strings of its first string table, in their order.
struct VersionBlock {
    std::string fileVersion;
    std::string productVersion;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};
// Nothing when the resource is not a version block.
std::optional<VersionBlock> readVersionBlock(const std::string& resource);

// The image's version block: resource 1 of the version type, else the
// first one, as the system takes it; nothing when it has none.
std::optional<VersionBlock> findVersionBlock(const PeImage& image);
