#include "zstd_compressor.h"

#include <string>

#include "pack_error.h"

Compressor createCompressor() {
    Compressor context(ZSTD_createCCtx());
    if (!context) failInternally("zstd: out of memory");
    return context;
}

void setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
    size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
    if (ZSTD_isError(result)) {
        failInternally(std::string("zstd refused a compression parameter: ") + ZSTD_getErrorName(result));
    }
}

void pledgeContentSize(ZSTD_CCtx* context, unsigned long long size) {
    size_t result = ZSTD_CCtx_setPledgedSrcSize(context, size);
    if (ZSTD_isError(result)) failInternally(std::string("zstd: ") + ZSTD_getErrorName(result));
}
