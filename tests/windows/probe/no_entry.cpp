// An application DLL without the ordinal-1 entry: it exports only ordinal 2.
extern "C" int otherEntry(int, wchar_t**, const wchar_t*) {
    return 0;
}
