#include "role.h"

#include "run_state.h"

// Not yet: every start is a launcher run.
void decideRole() {
    parentMarker = nullptr;
}
