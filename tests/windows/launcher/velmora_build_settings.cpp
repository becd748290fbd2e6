// The build-time settings of the Velmora build, for the role and sequence
// tests: their runs compute the real target directory.
#include "build_settings.h"

extern "C" {
extern const unsigned char attachedData[] = {0};
extern const uint64_t attachedDataLength = 0;
}
extern const wchar_t targetSpec[] = L"C:\\Program Files\\Velmora\\Quisset\\run_{PID}_{TIME_US}_{RANDOM}";
extern const wchar_t productName[] = L"Velmora";
extern const wchar_t versionText[] = L"1.2.27";
extern const bool entryIsExecutable = false;
extern const unsigned parallelExtractionWorkers = 0;
