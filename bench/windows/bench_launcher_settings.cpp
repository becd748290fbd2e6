// Build settings of the bench's programs of the launcher's code: the target
// spec of the bench's images (the packer's default for Velmora), which the
// phase launcher expands and sweeps as they do (the extraction timer is
// given its target), the attached data mapped from a file
// (mapped_attached_data.h), and a stream of several frames extracted on up
// to 64 workers; the removal timer uses none of them.
#include "build_settings.h"

extern "C" {
extern const unsigned char attachedData[] = {0};
extern const uint64_t attachedDataLength = 0;
}
extern const wchar_t targetSpec[] = L"C:\\Program Files\\Velmora\\run_{PID}_{TIME_US}_{RANDOM}";
extern const wchar_t productName[] = L"Velmora";
extern const wchar_t versionText[] = L"1.2.27";
extern const unsigned parallelExtractionWorkers = 64;
extern const bool entryIsExecutable = false;
