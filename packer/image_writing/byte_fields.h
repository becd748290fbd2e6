// Little-endian fields of an image that the writer sets in place: the one
// helper of the image writer, the resource section and the settings record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "little_endian.h"

// Sets count (1 to 8) bytes at at of bytes to value, low byte first.
inline void putLittleEndian(std::string& bytes, size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The count bytes at at of bytes as an unsigned little-endian value.
inline uint64_t getLittleEndian(const std::string& bytes, size_t at, int count) {
    return readLittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + at, count);
}
