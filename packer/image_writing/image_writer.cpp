#include "image_writer.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "byte_fields.h"
#include "file_io.h"
#include "file_system.h"
#include "image_settings_record.h"
#include "installation.h"
#include "manifest.h"
#include "pack_error.h"
#include "pe_image.h"
#include "resource_section.h"
#include "settings_record.h"
#include "version_block.h"

const char* const attachedDataSectionName = ".payload";

namespace {

const uint32_t pageBytes = 4096;
const uint32_t sectionHeaderBytes = 40;
// Initialized data, readable: neither code nor writable.
const uint32_t readOnlyDataCharacteristics = 0x40000040;
// Data directory 2 holds the resources, 4 the signature.
const uint32_t resourceDirectory = 2, certificateDirectory = 4;

uint64_t alignedUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The launcher image, read and checked against the layout the writer relies
// on; where it lies and what it holds.
struct LauncherImage {
    PeImage image;
    PeSection record{};  // the .tarqen section
    uint64_t fileEnd = 0;     // behind the last section's bytes: the file's length
    uint64_t addressEnd = 0;  // behind the last section in memory, page-aligned
};

LauncherImage readLauncherImage(const std::string& path) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) failInternally(path + ": the launcher image is missing; " + missingFilesRemedy());
    LauncherImage launcher;
    auto damaged = [&](const std::string& problem) {
        failInternally(path + ": not a launcher image of this packer (" + problem + "); " + missingFilesRemedy());
    };
    try {
        launcher.image = readPeImage(std::move(*bytes), path + ": ");
    } catch (const PackError& error) {
        damaged(error.message);
    }
    const PeImage& image = launcher.image;
    if (image.machine != 0x8664) damaged("not x86-64");
    if (image.fileAlignment != pageBytes || image.sectionAlignment != pageBytes) damaged("sections not page-aligned");
    if (image.dataDirectoryCount <= certificateDirectory) damaged("too few data directories");
    if (image.resourceRva || image.resourceSize) damaged("it has resources already");
    uint64_t certificate = image.optionalHeaderOffset + 112 + 8 * certificateDirectory;
    if (getLittleEndian(image.bytes, certificate, 4) || getLittleEndian(image.bytes, certificate + 4, 4)) damaged("it is signed");
    for (const PeSection& section : image.sections) {
        if (section.virtualAddress % pageBytes) damaged("section " + section.name + " not page-aligned");
        uint64_t end = uint64_t(section.virtualAddress) + std::max(section.virtualSize, section.rawSize);
        launcher.addressEnd = std::max(launcher.addressEnd, alignedUp(end, pageBytes));
        if (!section.rawSize) continue;
        if (section.rawOffset % pageBytes) damaged("section " + section.name + " not page-aligned in the file");
        launcher.fileEnd = std::max(launcher.fileEnd, uint64_t(section.rawOffset) + section.rawSize);
    }
    if (launcher.fileEnd != image.bytes.size() || launcher.fileEnd % pageBytes) {
        damaged("bytes behind its last section");
    }
    uint64_t tableEnd = image.sectionTableOffset + sectionHeaderBytes * (image.sections.size() + 2);
    if (tableEnd > image.sizeOfHeaders) damaged("no room for two more section headers");
    const PeSection* record = findSection(image, ".tarqen");
    if (!record || record->rawSize < settingsRecordBytes + packerStampBytes || record->virtualSize < settingsRecordBytes ||
        image.bytes.compare(record->rawOffset, sizeof settingsRecordSignature, settingsRecordSignature,
                            sizeof settingsRecordSignature) != 0) {
        damaged("no settings record");
    }
    launcher.record = *record;
    return launcher;
}

std::string resourcesFor(const ImageSettings& settings, const IconSet& icon, uint32_t sectionRva) {
    std::vector<Resource> resources;
    for (size_t i = 0; i < icon.images.size(); ++i) resources.push_back({3, static_cast<uint32_t>(i + 1), icon.images[i]});
    resources.push_back({14, 1, icon.group});
    resources.push_back({16, 1, versionBlockResource(settings)});
    resources.push_back({24, 1, manifestText(settings)});
    return resourceSection(std::move(resources), sectionRva);
}

void appendSectionHeader(std::string& headers, uint64_t at, const char* name, uint32_t address, uint32_t size,
                         uint32_t rawOffset, uint32_t rawSize) {
    memset(&headers[at], 0, sectionHeaderBytes);
    memcpy(&headers[at], name, strnlen(name, 8));
    putLittleEndian(headers, at + 8, size, 4);
    putLittleEndian(headers, at + 12, address, 4);
    putLittleEndian(headers, at + 16, rawSize, 4);
    putLittleEndian(headers, at + 20, rawOffset, 4);
    putLittleEndian(headers, at + 36, readOnlyDataCharacteristics, 4);
}

// Writes the file and sums its checksum on the way; every piece but the
// last is of an even length.
class ImageFile {
  public:
    explicit ImageFile(const std::string& path) : path_(path), file_(createFile(path)) {
        if (!file_) fail();
    }
    void write(const void* data, size_t size) {
        checksum_.add(static_cast<const unsigned char*>(data), size);
        if (fwrite(data, 1, size, file_.get()) != size) fail();
        written_ += size;
    }
    void padTo(uint64_t offset) {
        static const char zeros[pageBytes] = {};
        while (written_ < offset) write(zeros, static_cast<size_t>(std::min<uint64_t>(offset - written_, pageBytes)));
    }
    void copyFrom(const std::string& source) {
        OwnedFile in = openForReading(source);
        if (!in) failInternally(source + ": cannot be read: " + strerror(errno));
        std::vector<char> buffer(1 << 20);
        size_t got;
        while ((got = fread(buffer.data(), 1, buffer.size(), in.get())) > 0) write(buffer.data(), got);
        if (ferror(in.get())) failInternally(source + ": cannot be read: " + strerror(errno));
    }
    // Writes the checksum into its field, which was written as zero.
    void finish(uint64_t checksumOffset) {
        unsigned char field[4];
        uint32_t value = checksum_.finish(written_);
        for (int i = 0; i < 4; ++i) field[i] = static_cast<unsigned char>(value >> (8 * i));
        if (fseeko(file_.get(), static_cast<off_t>(checksumOffset), SEEK_SET) != 0 ||
            fwrite(field, 1, sizeof field, file_.get()) != sizeof field || !finishWriting(file_)) {
            fail();
        }
    }

  private:
    [[noreturn]] void fail() { failInternally(path_ + ": cannot be written: " + strerror(errno)); }
    std::string path_;
    OwnedFile file_;
    ImageChecksum checksum_;
    uint64_t written_ = 0;
};

// The attached data's length, from the file system: 64 bits on every host
// (a stream's offsets are 32 bits on Windows).
uint64_t fileLength(const std::string& path) {
    PathInfo info = pathInfo(path);
    if (info.kind != PathKind::regularFile) failInternally(path + ": cannot be read: " + strerror(errno));
    return info.size;
}

}  // namespace

void writePackedImage(const std::string& launcherImagePath, const ImageSettings& settings, const IconSet& icon,
                      const std::string& attachedDataPath, const std::string& outputPath) {
    LauncherImage launcher = readLauncherImage(launcherImagePath);
    std::string bytes = std::move(launcher.image.bytes);
    const PeImage& image = launcher.image;
    uint64_t attachedLength = fileLength(attachedDataPath);

    uint64_t payloadAddress = launcher.addressEnd, payloadOffset = launcher.fileEnd;
    uint64_t payloadRawSize = alignedUp(attachedLength, pageBytes);
    uint64_t resourceAddress = alignedUp(payloadAddress + std::max<uint64_t>(attachedLength, 1), pageBytes);
    uint64_t resourceOffset = payloadOffset + payloadRawSize;
    std::string resources = resourcesFor(settings, icon, static_cast<uint32_t>(resourceAddress));
    uint64_t resourceRawSize = alignedUp(resources.size(), pageBytes);
    uint64_t imageSize = alignedUp(resourceAddress + resources.size(), pageBytes);
    // Every address of an image is 32 bits, and the system maps no image of
    // 2 GiB or more.
    if (imageSize >= (uint64_t(1) << 31)) {
        refuse("the attached data (" + std::to_string(attachedLength) +
               " bytes) is too large for one executable image, which must stay below 2 GiB");
    }

    std::string record = settingsRecord(settings, static_cast<uint32_t>(payloadAddress), attachedLength);
    bytes.replace(launcher.record.rawOffset, record.size(), record);
    std::string stamp = packerStamp();
    bytes.replace(launcher.record.rawOffset + packerStampOffset, stamp.size(), stamp);

    uint64_t optional = image.optionalHeaderOffset;
    uint64_t sectionCountAt = optional - 24 + 6;
    putLittleEndian(bytes, sectionCountAt, image.sections.size() + 2, 2);
    putLittleEndian(bytes, optional + 8, getLittleEndian(bytes, optional + 8, 4) + payloadRawSize + resourceRawSize, 4);
    putLittleEndian(bytes, optional + 56, imageSize, 4);
    putLittleEndian(bytes, optional + 64, 0, 4);  // the checksum, written last
    putLittleEndian(bytes, optional + 112 + 8 * resourceDirectory, resourceAddress, 4);
    putLittleEndian(bytes, optional + 112 + 8 * resourceDirectory + 4, resources.size(), 4);
    uint64_t table = image.sectionTableOffset + sectionHeaderBytes * image.sections.size();
    appendSectionHeader(bytes, table, attachedDataSectionName, static_cast<uint32_t>(payloadAddress),
                        static_cast<uint32_t>(attachedLength), static_cast<uint32_t>(payloadOffset),
                        static_cast<uint32_t>(payloadRawSize));
    appendSectionHeader(bytes, table + sectionHeaderBytes, ".rsrc", static_cast<uint32_t>(resourceAddress),
                        static_cast<uint32_t>(resources.size()), static_cast<uint32_t>(resourceOffset),
                        static_cast<uint32_t>(resourceRawSize));

    ImageFile out(outputPath);
    out.write(bytes.data(), bytes.size());
    out.copyFrom(attachedDataPath);
    out.padTo(resourceOffset);
    out.write(resources.data(), resources.size());
    out.padTo(resourceOffset + resourceRawSize);
    out.finish(optional + 64);
}
