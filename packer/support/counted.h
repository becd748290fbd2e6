// A count with its noun for the packer's summaries: "1 file", "2 files".
#pragma once

#include <stdint.h>

#include <string>

inline std::string counted(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
