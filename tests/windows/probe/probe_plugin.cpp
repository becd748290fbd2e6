// A DLL that the probe loads at run time by its bare name, once through
// LoadLibraryW and once as a delay import: the copy shipped beside the
// probe, and copies planted where no DLL may come from. Each copy says when
// its DllMain runs, and from where, so that a planted copy that is loaded is
// seen even when the copy shipped is loaded as well.
#include <windows.h>

#include "probe_report.h"

extern "C" __declspec(dllexport) const wchar_t* probePluginIdentity() {
    return PROBE_PLUGIN_IDENTITY;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        static wchar_t path[32768];
        GetModuleFileNameW(self, path, 32768);
        reportLine("plugin loaded", path);
    }
    return TRUE;
}
