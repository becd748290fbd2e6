#include "image_settings_record.h"

namespace {

bool terminatedWithin(const SettingsUnit* text, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) {
        if (text[i] == 0) return true;
    }
    return false;
}

}  // namespace

SettingsFault checkSettingsRecord(const ImageSettingsRecord& record, uint64_t imageSize) {
    for (size_t i = 0; i < sizeof settingsRecordSignature; ++i) {
        if (record.signature[i] != settingsRecordSignature[i]) return settingsFaultSignature;
    }
    if (record.recordSize != sizeof(ImageSettingsRecord)) return settingsFaultSize;
    if (record.flags & ~settingsKnownFlags) return settingsFaultFlags;
    if (record.parallelExtractionWorkers == 1 || record.parallelExtractionWorkers > settingsMostWorkers) {
        return settingsFaultWorkers;
    }
    if (!terminatedWithin(record.targetSpec, settingsTargetSpecCapacity) ||
        !terminatedWithin(record.productName, settingsProductNameCapacity) ||
        !terminatedWithin(record.versionText, settingsVersionTextCapacity)) {
        return settingsFaultString;
    }
    // Inside the image as it is mapped; none at all is sound too (the
    // launcher images carry none, and the header check refuses that).
    if (record.attachedDataLength > imageSize || record.attachedDataRva > imageSize - record.attachedDataLength) {
        return settingsFaultAttachedData;
    }
    return settingsFaultNone;
}
