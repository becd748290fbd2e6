#include "image_settings.h"

// Out of line, so that the header also compiles where a settings unit is no
// wchar_t (the native fuzzing build reads the attached data only).
const wchar_t* imageTargetSpec() {
    return imageSettingsRecord.targetSpec;
}

const wchar_t* imageProductName() {
    return imageSettingsRecord.productName;
}

const wchar_t* imageVersionText() {
    return imageSettingsRecord.versionText;
}
