#include "host_run.h"

// Not yet reached: every start is a launcher run.
int enterApplicationDll() {
    return 0;
}
