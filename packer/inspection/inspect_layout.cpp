/*
 * Turns the sizes that readInspectedExecutable left in exe into file offsets: header, table and
 * stream lie back to back, so each part starts where the one before it ends.
 */
#include "inspect_layout.h"

#include "attached_data_format.h"

namespace {

nlohmann::json part(uint64_t offset, uint64_t size) {
    return {{"offset", offset}, {"size", size}};
}

}  // namespace

nlohmann::json attachedDataLayout(const InspectedExecutable& exe) {
    // exe.attached points into exe.image.bytes, so the pointer difference is an offset in the
    // file, not an address in the loaded image.
    uint64_t start = static_cast<uint64_t>(exe.attached - reinterpret_cast<const unsigned char*>(exe.image.bytes.data()));
    uint64_t table = start + payloadHeaderBytes;
    uint64_t stream = table + exe.tableSize;
    nlohmann::json header = part(start, payloadHeaderBytes);
    header["fields"] = {{"tableSize", part(headerTableSizeOffset, headerFieldBytes)},
                        {"streamSize", part(headerStreamSizeOffset, headerFieldBytes)}};
    nlohmann::json entries = part(table, exe.tableSize);
    entries["fields"] = {{"flags", part(entryFlagsOffset, entryFlagsBytes)},
                         {"size", part(entrySizeOffset, entrySizeBytes)}};
    nlohmann::json layout = {{"byteOrder", "little-endian"},
                             {"attachedData", part(start, exe.attachedLength)},
                             {"header", header},
                             {"table", entries},
                             {"stream", part(stream, exe.streamSize)}};
    if (exe.digests.present) {
        // With 3 entries the record is digestRecordFixedBytes plus 3 times digestBytes long.
        layout["digestRecord"] = part(stream + exe.streamSize, digestRecordFixedBytes + digestBytes * exe.digests.entryCount);
    }
    return layout;
}
