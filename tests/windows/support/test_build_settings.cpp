// Build settings for test programs that link the launcher's operations
// directly; each test points the reader at its own attached data. The role
// and sequence tests (VELMORA_BUILD_SETTINGS) compute the Velmora build's
// real target directory instead of the test launchers' one.
#include "build_settings.h"

extern "C" {
extern const unsigned char attachedData[] = {0};
extern const uint64_t attachedDataLength = 0;
}
#ifdef VELMORA_BUILD_SETTINGS
extern const wchar_t targetSpec[] = L"C:\\Program Files\\Velmora\\Quisset\\run_{PID}_{TIME_US}_{RANDOM}";
#else
extern const wchar_t targetSpec[] = L"C:\\tarqen-tests\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";
#endif
extern const wchar_t productName[] = L"Velmora";
extern const wchar_t versionText[] = L"1.2.27";
extern const bool entryIsExecutable = false;
extern const unsigned parallelExtractionWorkers = 0;
