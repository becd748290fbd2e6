#include "sha256.h"

#include <openssl/evp.h>

bool computeSha256(const std::string& bytes, unsigned char (&digest)[sha256Bytes]) {
    unsigned int size = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) && size == sha256Bytes;
}
