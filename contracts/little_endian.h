// Little-endian integers read from bytes without any alignment requirement:
// the attached data and the image's directory of build-time settings store
// every integer this way.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The count (1 to 8) bytes at bytes as an unsigned little-endian value.
inline uint64_t readLittleEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}
