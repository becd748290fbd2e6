#include "target_spec.h"

#include "environment.h"

// Not yet: the template is taken literally.
bool expandTargetSpec(wchar_t* output, const wchar_t* templateText, size_t capacity) {
    output[0] = 0;
    copyWideBounded(output, templateText, capacity);
    return true;
}
void encodeRandomPart(uint32_t, wchar_t* output) {
    output[0] = 0;
}
