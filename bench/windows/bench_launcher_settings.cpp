// The settings record of the bench's programs of the launcher's code: the
// target spec of the bench's images (the packer's default for Velmora),
// which the phase launcher expands and sweeps as they do (the extraction
// timer is given its target), no attached data (it is mapped from a file:
// mapped_attached_data.h), and a stream of several frames extracted on up
// to 64 workers; the removal timer uses none of it.
#include "image_settings.h"

extern "C" const ImageSettingsRecord imageSettingsRecord = {
    {settingsRecordSignature[0], settingsRecordSignature[1], settingsRecordSignature[2], settingsRecordSignature[3],
     settingsRecordSignature[4], settingsRecordSignature[5], settingsRecordSignature[6], settingsRecordSignature[7]},
    sizeof(ImageSettingsRecord),
    0,
    0,
    64,
    0,
    L"C:\\Program Files\\Velmora\\run_{PID}_{TIME_US}_{RANDOM}",
    L"Velmora",
    L"1.2.27",
};
