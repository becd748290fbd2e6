// SHA-256, for the bill of materials that inspect writes: OpenSSL's on
// POSIX (sha256_openssl.cpp), the system's CNG on Windows
// (sha256_windows.cpp); both give the same digest.
#pragma once

#include <string>

constexpr size_t sha256Bytes = 32;

// The host's digest of bytes; false when it cannot be computed.
bool computeSha256(const std::string& bytes, unsigned char (&digest)[sha256Bytes]);

// The digest of bytes as 64 lower-case hex digits. A digest that cannot be
// computed is an internal failure (exit 2).
std::string sha256Hex(const std::string& bytes);
