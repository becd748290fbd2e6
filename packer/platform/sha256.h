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

// SHA-256 of bytes that come piece by piece, for content that is never
// held whole (a file as it is decoded). Each platform file holds its own
// state behind the pointer.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void add(const char* bytes, size_t size);
    // The digest of every piece added since the construction or the last
    // finish, as 64 lower-case hex digits; starts anew. A digest that cannot
    // be computed is an internal failure (exit 2).
    std::string finishHex();

  private:
    struct State;
    State* state_;
};

// The digest as 64 lower-case hex digits.
std::string hexOfSha256(const unsigned char (&digest)[sha256Bytes]);
