// The zstd compression context that both attached data writers drive: its
// owner type and the setting of its parameters, each refusal of zstd an
// internal failure (exit 2).
#pragma once

#include <memory>

#include <zstd.h>

struct CompressorFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorFree>;

// A fresh context; none at all is an internal failure.
Compressor createCompressor();

void setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value);

// Tells zstd the size of the frame's content before it starts.
void pledgeContentSize(ZSTD_CCtx* context, unsigned long long size);
