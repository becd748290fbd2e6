#include "relaunch.h"

wchar_t childCommandLine[childCommandLineCapacity];

// Not yet: no child is started.
int relaunchAndWait() {
    return 0;
}
void buildChildCommandLine() {}
void appendArgument(const wchar_t*) {}
void cleanupTargetDirectory() {}
