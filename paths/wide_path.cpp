#include "wide_path.h"

#include <stdlib.h>

void stopOnExceededBound() {
    abort();
}
