// The settings record for test programs that link the launcher's operations
// directly; each test points the reader at its own attached data, so the
// record carries none. The role and sequence tests (VELMORA_BUILD_SETTINGS)
// compute the Velmora build's real target directory instead of the test
// launchers' one. A translation unit of its own, as in an image: the code
// under test reads the values, never sees them.
#include "image_settings.h"

extern "C" const ImageSettingsRecord imageSettingsRecord = {
    {settingsRecordSignature[0], settingsRecordSignature[1], settingsRecordSignature[2], settingsRecordSignature[3],
     settingsRecordSignature[4], settingsRecordSignature[5], settingsRecordSignature[6], settingsRecordSignature[7]},
    sizeof(ImageSettingsRecord),
    0,
    0,
    0,
    0,
#ifdef VELMORA_BUILD_SETTINGS
    L"C:\\Program Files\\Velmora\\Quisset\\run_{PID}_{TIME_US}_{RANDOM}",
#else
    L"C:\\tarqen-tests\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}",
#endif
    L"Velmora",
    L"1.2.27",
};
