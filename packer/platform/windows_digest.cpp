#include "windows_digest.h"

#include <windows.h>
#include <bcrypt.h>

bool cngDigest(const wchar_t* algorithm, const std::vector<DigestPiece>& pieces, std::string& digest) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD length = 0, got = 0;
    bool done = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0)) &&
                BCRYPT_SUCCESS(BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                                 sizeof length, &got, 0)) &&
                BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
    for (const DigestPiece& piece : pieces) {
        // One call takes at most 4 GiB (a ULONG); a piece can be larger.
        const char* data = piece.data;
        for (size_t left = piece.size; done && left > 0;) {
            ULONG part = static_cast<ULONG>(left < (1u << 30) ? left : (1u << 30));
            done = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0));
            data += part;
            left -= part;
        }
    }
    digest.assign(length, '\0');
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), length, 0));
    if (hash) BCryptDestroyHash(hash);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
    return done;
}
