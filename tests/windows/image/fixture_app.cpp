// The smallest application DLL: an entry exported under ordinal 1. It is only
// packed here, never started.
extern "C" __declspec(dllexport) int tarqenEntry(int, wchar_t**) { return 0; }
