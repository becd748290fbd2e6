// Builds attached data byte for byte, for fixtures of a few dozen bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "attached_data_format.h"

inline std::string littleEndian(uint64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += char((value >> (8 * i)) & 0xFF);
    return text;
}

// UTF-16LE units of text, without a terminator.
inline std::string utf16Units(const std::wstring& text) {
    std::string bytes;
    for (wchar_t unit : text) bytes += littleEndian(uint16_t(unit), 2);
    return bytes;
}

// One table record: flags, size, the name and its NUL, the second string and
// its NUL when one is given.
inline std::string tableEntry(uint32_t flags, uint64_t size, const std::wstring& name,
                              const std::wstring* secondString = nullptr) {
    std::string bytes = littleEndian(flags, 4) + littleEndian(size, 8) + utf16Units(name) + std::string(2, '\0');
    if (secondString) bytes += utf16Units(*secondString) + std::string(2, '\0');
    return bytes;
}

// Header with the true sizes of table and stream, then both, then trailing.
inline std::string attachedDataOf(const std::string& table, const std::string& stream = {},
                                  const std::string& trailing = {}) {
    return littleEndian(table.size(), 8) + littleEndian(stream.size(), 8) + table + stream + trailing;
}

// The blob (header, table, stream) with a digest record behind it: the
// start mark, the given entry digests, the data digest of every byte before
// it, the end mark.
inline std::string withDigestRecord(const std::string& blob, const std::vector<uint64_t>& entryDigests) {
    std::string data = blob + std::string(digestRecordMagic, digestRecordMagicBytes);
    for (uint64_t digest : entryDigests) data += littleEndian(digest, digestBytes);
    data += littleEndian(digestOfBytes(data.data(), data.size()), digestBytes);
    return data + std::string(digestRecordEndMagic, digestRecordMagicBytes);
}
