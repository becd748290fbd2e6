// libFuzzer target: one input is one attached data, walked by the launcher
// run's own walk (walkAttachedData: header, digest record and data digest,
// the whole table and its names, the target directory, every entry with its
// path and its decoded bytes, the end checks, the decoder's release), with
// the stand-ins of an image that extracts sequentially without the cache.
// Every input must end in one of the launcher's reports, an exceeded bound
// or a complete walk; the sanitizers watch for the rest.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached_data.h"
#include "native_stand_ins.h"
#include "run_sequence.h"
#include "run_state.h"

void resetNativeState();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of exactly the input's size: a read behind the attached
    // data is a heap overflow that the address sanitizer reports.
    unsigned char* attached = static_cast<unsigned char*>(malloc(size ? size : 1));
    memcpy(attached, data, size);
    attachedDataPointer = attached;
    attachedDataSize = size;
    payloadReader = PayloadReader{};
    firstEntryPath[0] = L'\0';
    wcscpy(targetDirectory, L"C:\\Program Files\\Velmora\\Quisset\\run_4242_123456_abcdefghijk");
    resetNativeState();
    if (setjmp(iterationEnd) == 0) {
        walkAttachedData();
    } else if (payloadReader.decoder) {
        // The launcher's process would end here; the iteration frees what a
        // release would have freed.
        ZSTD_freeDCtx(payloadReader.decoder);
        free(payloadReader.decodeWindow.dst);
    }
    free(attached);
    return 0;
}
