// Greeter, the application of the consumer example: greeter.dll, entered
// under ordinal 1 by the launcher that carries it. It prints its arguments
// and the first line of greeting.txt, extracted beside it, and returns the
// number of its arguments after the first.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

extern "C" int greeterMain(int argumentCount, wchar_t** argumentVector, const wchar_t* dllPath) {
    for (int i = 1; i < argumentCount; ++i) printf("argument %d: %ls\n", i, argumentVector[i]);
    wchar_t greetingPath[4096];
    wcsncpy(greetingPath, dllPath, 4095);
    greetingPath[4095] = 0;
    wchar_t* lastSeparator = wcsrchr(greetingPath, L'\\');
    if (!lastSeparator) return 100;
    wcscpy(lastSeparator + 1, L"greeting.txt");
    char line[256] = "";
    FILE* greeting = _wfopen(greetingPath, L"r");
    if (!greeting || !fgets(line, sizeof line, greeting)) return 101;
    fclose(greeting);
    printf("greeting: %s", line);
    return argumentCount - 1;
}
