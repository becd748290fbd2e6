// The settings record of the launcher images (launcher-gui.exe,
// launcher-console.exe): a placeholder that the packer overwrites with the
// values of the image it writes. It carries the signature and its size and
// nothing else: no attached data, no flags, empty strings.
//
// This translation unit is the record's only definition, and no code that
// reads the record sees it: the launcher libraries only declare it
// (paths/image_settings.h), and the images are linked without link-time
// optimisation. Were the placeholder's values visible where the code reads
// them, the compiler would fold them into the code (a flag of zero would
// drop the cache's branches), and what the packer writes would never be read.
//
// The record lies in a section of its own, .tarqen, where the packer finds
// it by name; "used" keeps it in the image even though nothing in this unit
// refers to it.
#include "image_settings.h"

extern "C" __attribute__((section(".tarqen"), used)) const ImageSettingsRecord imageSettingsRecord = {
    {settingsRecordSignature[0], settingsRecordSignature[1], settingsRecordSignature[2], settingsRecordSignature[3],
     settingsRecordSignature[4], settingsRecordSignature[5], settingsRecordSignature[6], settingsRecordSignature[7]},
    sizeof(ImageSettingsRecord),
    0,
    0,
    0,
    0,
    L"",
    L"",
    L"",
};
