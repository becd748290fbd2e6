// Where the parts of an executable's attached data lie in its file, for
// inspect's JSON: scripts (the bench, the robustness fixture) cut, copy and
// change attached data by these offsets and field positions, taken from the
// format's one home, instead of a second copy of the layout or a search of
// the image's bytes.
#pragma once

#include <nlohmann/json.hpp>

#include "inspect_reader.h"

// The object under "layout": "attachedData", "header", "table", "stream"
// and, where the data carries digests, "digestRecord", each with its
// "offset" in the file and its "size" in bytes; the header's and a table
// entry's fixed fields as "fields", each with its "offset" from the start
// of its part (of an entry's record, for the entry's) and its "size"; and
// the "byteOrder" of every integer field.
nlohmann::json attachedDataLayout(const InspectedExecutable& exe);
