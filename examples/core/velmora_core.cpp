#include "velmora_core.h"

#include <stdio.h>

const wchar_t* velmoraCoreVersion() {
    return L"velmora_core 1.2.27";
}

long velmoraCountLines(const wchar_t* path) {
    FILE* file = _wfopen(path, L"rb");
    if (!file) return -1;
    long lines = 0;
    int last = '\n';
    for (int c; (c = fgetc(file)) != EOF; last = c)
        if (c == '\n') ++lines;
    if (last != '\n') ++lines;
    fclose(file);
    return lines;
}
