#include "settings_record_check.h"

#include <windows.h>

#include "fatal.h"
#include "image_settings.h"

void requireSoundSettingsRecord() {
    // The image's size in memory, from its own headers: the attached data
    // that the record names must lie inside it.
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(__ImageBase);
    const IMAGE_NT_HEADERS* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(__ImageBase + dos->e_lfanew);
    if (checkSettingsRecord(imageSettingsRecord, headers->OptionalHeader.SizeOfImage) != settingsFaultNone) {
        fatalError(attachedDataHeaderNotFound);
    }
}
