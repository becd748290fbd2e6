// The settings record of one image (contracts/image_settings_record.h) as
// the packer writes it into the launcher image's .tarqen section.
#pragma once

#include <stdint.h>

#include <string>

#include "image_settings.h"

// The record's bytes: the settings' strings as UTF-16 (each checked to fit
// its capacity by checkImageSettings), the flags, the frame count, and
// where the attached data lies.
std::string settingsRecord(const ImageSettings& settings, uint32_t attachedDataRva, uint64_t attachedDataLength);

// The packer's stamp that goes behind the record: this tarqen's version and
// the zstd version its launchers decode with (contracts'
// image_settings_record.h).
std::string packerStamp();
