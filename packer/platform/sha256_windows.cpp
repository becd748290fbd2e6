#include "sha256.h"

#include <string.h>
#include <windows.h>
#include <bcrypt.h>

#include "windows_digest.h"

bool computeSha256(const std::string& bytes, unsigned char (&digest)[sha256Bytes]) {
    std::string value;
    if (!cngDigest(BCRYPT_SHA256_ALGORITHM, {{bytes.data(), bytes.size()}}, value) || value.size() != sha256Bytes) {
        return false;
    }
    memcpy(digest, value.data(), sha256Bytes);
    return true;
}
