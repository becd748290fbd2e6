#include "run_state.h"

int argumentCount;
wchar_t** argumentVector;
wchar_t* parentMarker;
WidePath targetDirectory;
volatile LONG cleanupAllowed;
HANDLE volatile childProcess;
volatile LONG stopRequested;
volatile LONG stopFinished;
volatile LONG creationInProgress;
WidePath firstEntryPath;
