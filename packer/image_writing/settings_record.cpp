/*
 * Builds the two byte blocks that the packer places in a launcher image: the settings record and
 * the stamp that follows it. Both start as zeroed strings of fixed size whose fields are then
 * written at the offsets of the shared contract header, so the order of the writes is free. A text
 * that does not fit ends in failInternally.
 */
#include "settings_record.h"

#include "byte_fields.h"

#include <string.h>

#include <zstd.h>

#include "image_settings_record.h"
#include "pack_error.h"
#include "text_encoding.h"

namespace {

// capacity counts UTF-16 units, not bytes, and one unit stays free for the terminating zero: a
// capacity of 8 takes at most 7 units. That zero is not written here but left over from the zeroed
// record.
void putString(std::string& bytes, size_t at, size_t capacity, const std::string& utf8) {
    std::u16string units;
    if (!utf8ToUtf16(utf8, units) || units.size() >= capacity) {
        failInternally("a setting that does not fit the settings record reached the image writer");
    }
    for (size_t i = 0; i < units.size(); ++i) putLittleEndian(bytes, at + 2 * i, units[i], 2);
}

// Copies without the terminating NUL, which the zeroed stamp supplies; the length test keeps one
// byte free for it.
void putAscii(std::string& bytes, size_t at, const char* text) {
    if (strlen(text) >= packerStampVersionCapacity) failInternally("a version too long for the packer's stamp");
    memcpy(&bytes[at], text, strlen(text));
}

}  // namespace

#ifndef TARQEN_VERSION
#error "TARQEN_VERSION is the project's version"
#endif

std::string settingsRecord(const ImageSettings& settings, uint32_t attachedDataRva, uint64_t attachedDataLength) {
    std::string bytes(settingsRecordBytes, '\0');
    memcpy(&bytes[settingsSignatureOffset], settingsRecordSignature, sizeof settingsRecordSignature);
    putLittleEndian(bytes, settingsRecordSizeOffset, settingsRecordBytes, 4);
    uint32_t flags = (settings.entryIsExecutable ? settingsFlagEntryIsExecutable : 0) |
                     (settings.keepsCache ? settingsFlagKeepsCache : 0);
    putLittleEndian(bytes, settingsFlagsOffset, flags, 4);
    putLittleEndian(bytes, settingsAttachedDataRvaOffset, attachedDataRva, 4);
    putLittleEndian(bytes, settingsWorkersOffset, static_cast<uint32_t>(settings.extractionWorkers), 4);
    putLittleEndian(bytes, settingsAttachedDataLengthOffset, attachedDataLength, 8);
    putString(bytes, settingsTargetSpecOffset, settingsTargetSpecCapacity, settings.targetSpec);
    putString(bytes, settingsProductNameOffset, settingsProductNameCapacity, settings.product);
    putString(bytes, settingsVersionTextOffset, settingsVersionTextCapacity, settings.version);
    return bytes;
}

// The launcher's zstd is built from the very source version that the packer
// compresses with (./tarqen setup pins the two alike), so the packer's own
// zstd.h names it.
std::string packerStamp() {
    std::string bytes(packerStampBytes, '\0');
    memcpy(&bytes[0], packerStampSignature, sizeof packerStampSignature);
    putAscii(bytes, packerStampTarqenVersionOffset, TARQEN_VERSION);
    putAscii(bytes, packerStampZstdVersionOffset, ZSTD_VERSION_STRING);
    return bytes;
}
