// Build settings for test programs that link the launcher's operations
// directly; each test points the reader at its own attached data.
#include "build_settings.h"

extern "C" {
extern const unsigned char attachedData[] = {0};
extern const uint64_t attachedDataLength = 0;
}
extern const wchar_t targetSpec[] = L"C:\\tarqen-tests\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}";
extern const wchar_t productName[] = L"Velmora";
extern const wchar_t versionText[] = L"1.2.27";
extern const bool entryIsExecutable = false;
extern const unsigned parallelExtractionWorkers = 0;
