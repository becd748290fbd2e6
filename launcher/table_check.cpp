#include "table_check.h"

#include <zstd.h>

#include "attached_data.h"
#include "entry_name_rules.h"
#include "extraction.h"
#include "fatal.h"
#include "run_state.h"
#include "wide_path.h"

// Enough to take what the last frame still holds behind the last entry: in
// a packer's stream nothing but the checksum.
static unsigned char frameEndSink[32768];
// The name as UTF-16 units, copied out of the unaligned table.
static char16_t nameUnits[widePathCapacity];

static void requireSafeName(const PayloadEntry& entry) {
    for (size_t i = 0; i < entry.nameUnits; ++i) nameUnits[i] = static_cast<char16_t>(readNameUnit(entry, i));
    if (checkEntryName(nameUnits, entry.nameUnits).fault != nameFaultNone) {
        fatalError("Error, couldn't find attached data header.");
    }
}

void checkFileTable() {
    if (payloadReader.header.tableSize == 0) return;
    for (;;) {
        PayloadEntry entry = readNextEntry();
        requireSafeName(entry);
        composeEntryPath(entry);
        if (!isHostRun()) rejectSecondString(entry);
        if (entry.flags & entryFlagLastEntry) break;
    }
    checkTableEnd();
    payloadReader.tableCursor = payloadReader.tableStart;
}

void checkLastFrame() {
    ZSTD_inBuffer& input = payloadReader.streamInput;
    // As in the extraction: with all input consumed, only a call that filled
    // its whole output may leave more behind in the decoder.
    bool sinkFull = true;
    while (payloadReader.lastDecodeResult != 0) {
        if (input.pos == input.size && !sinkFull) fatalError("Error, couldn't decode attached data.");
        ZSTD_outBuffer sink = {frameEndSink, sizeof frameEndSink, 0};
        size_t result = ZSTD_decompressStream(payloadReader.decoder, &sink, &input);
        if (ZSTD_isError(result)) fatalError("Error, couldn't decode attached data.");
        payloadReader.lastDecodeResult = result;
        sinkFull = sink.pos == sink.size;
    }
}
