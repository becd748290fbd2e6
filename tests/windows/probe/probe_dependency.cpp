// The DLL that the probe imports, shipped beside it in the attached data.
#include <wchar.h>

extern "C" __declspec(dllexport) const wchar_t* probeDependencyIdentity() {
    return PROBE_DEPENDENCY_IDENTITY;
}
