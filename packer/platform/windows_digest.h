// Digests with the system's CNG (bcrypt.dll) in the Windows build: one
// home for its calls, for SHA-256 (sha256_windows.cpp) and for the
// digests that Authenticode signatures name (authenticode_windows.cpp).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct DigestPiece {
    const char* data;
    size_t size;
};

// The digest by the CNG algorithm (BCRYPT_SHA256_ALGORITHM, ...) of the
// pieces one after the other; false when it cannot be computed.
bool cngDigest(const wchar_t* algorithm, const std::vector<DigestPiece>& pieces, std::string& digest);
