#include "sha256.h"

#include "pack_error.h"

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[sha256Bytes];
    if (!computeSha256(bytes, digest)) failInternally("SHA-256 could not be computed");
    return hexOfSha256(digest);
}

std::string hexOfSha256(const unsigned char (&digest)[sha256Bytes]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}
