// Build settings of the bench's timers: the extraction timer maps its
// attached data from a file, and extracts a stream of several frames on up
// to 64 workers; the removal timer uses none of them.
#include "build_settings.h"

extern "C" {
extern const unsigned char attachedData[] = {0};
extern const uint64_t attachedDataLength = 0;
}
extern const wchar_t targetSpec[] = L"C:\\bench\\run_{PID}";
extern const wchar_t productName[] = L"Velmora";
extern const wchar_t versionText[] = L"1.2.27";
extern const unsigned parallelExtractionWorkers = 64;
extern const bool entryIsExecutable = false;
