#include "sha256.h"

#include <windows.h>
#include <bcrypt.h>

bool computeSha256(const std::string& bytes, unsigned char (&digest)[sha256Bytes]) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // One call takes at most 4 GiB (a ULONG); an image can be larger.
    const char* data = bytes.data();
    for (size_t left = bytes.size(); done && left > 0;) {
        ULONG piece = static_cast<ULONG>(left < (1u << 30) ? left : (1u << 30));
        done = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0));
        data += piece;
        left -= piece;
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sha256Bytes, 0));
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    return done;
}
