#include "run_state.h"

int argumentCount;
wchar_t** argumentVector;
wchar_t* parentMarker;
WidePath targetDirectory;
volatile LONG cleanupAllowed;
WidePath firstEntryPath;
