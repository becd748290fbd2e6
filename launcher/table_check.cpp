#include "table_check.h"

#include <zstd.h>

#include "attached_data.h"
#include "entry_name_rules.h"
#include "extraction.h"
#include "fatal.h"
#include "run_state.h"
#include "wide_path.h"

// Takes what the decoder gives behind the last entry: a single byte there is
// a refusal, so a small buffer is all it needs.
static unsigned char streamEndSink[256];
// The name as UTF-16 units, copied out of the unaligned table.
static char16_t nameUnits[widePathCapacity];

static void requireSafeName(const PayloadEntry& entry) {
    for (size_t i = 0; i < entry.nameUnits; ++i) nameUnits[i] = static_cast<char16_t>(readNameUnit(entry, i));
    if (checkEntryName(nameUnits, entry.nameUnits).fault != nameFaultNone) {
        fatalError(attachedDataHeaderNotFound);
    }
}

void checkFileTable() {
    uint64_t entries = 0;
    if (payloadReader.header.tableSize != 0) {
        for (;; ++entries) {
            PayloadEntry entry = readNextEntry();
            requireSafeName(entry);
            composeEntryPath(entry);
            if (!isHostRun()) rejectSecondString(entry);
            if (entry.flags & entryFlagLastEntry) break;
        }
        ++entries;
        checkTableEnd();
    }
    checkDigestCount(entries);
    payloadReader.tableCursor = payloadReader.tableStart;
}

// A decoder call that consumed no input and gave no byte, with the frame not
// yet complete: the stream ends inside a frame. Every other call moves the
// input on, so the loop ends within the input's length.
void checkStreamEnd() {
    const ZSTD_outBuffer& window = payloadReader.decodeWindow;
    ZSTD_inBuffer& input = payloadReader.streamInput;
    if (window.pos != window.size) fatalError(attachedDataNotDecodable);
    while (payloadReader.lastDecodeResult != 0 || input.pos != input.size) {
        size_t consumed = input.pos;
        ZSTD_outBuffer sink = {streamEndSink, sizeof streamEndSink, 0};
        size_t result = ZSTD_decompressStream(payloadReader.decoder, &sink, &input);
        if (ZSTD_isError(result) || sink.pos != 0) fatalError(attachedDataNotDecodable);
        if (result != 0 && input.pos == consumed) fatalError(attachedDataNotDecodable);
        payloadReader.lastDecodeResult = result;
    }
}
