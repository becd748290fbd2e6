#include "sha256.h"

#include <string.h>
#include <windows.h>
#include <bcrypt.h>

#include "pack_error.h"
#include "windows_digest.h"

bool computeSha256(const std::string& bytes, unsigned char (&digest)[sha256Bytes]) {
    std::string value;
    if (!cngDigest(BCRYPT_SHA256_ALGORITHM, {{bytes.data(), bytes.size()}}, value) || value.size() != sha256Bytes) {
        return false;
    }
    memcpy(digest, value.data(), sha256Bytes);
    return true;
}

// CNG's hash object of SHA-256, made anew after each finish.
struct Sha256Stream::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool sound = false;
};

Sha256Stream::Sha256Stream() : state_(new State) {
    state_->sound = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                    BCRYPT_SUCCESS(BCryptCreateHash(state_->provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256Stream::~Sha256Stream() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
    if (state_->provider) BCryptCloseAlgorithmProvider(state_->provider, 0);
    delete state_;
}

void Sha256Stream::add(const char* bytes, size_t size) {
    // One call takes at most 4 GiB (a ULONG); a piece can be larger.
    for (size_t left = size; state_->sound && left > 0;) {
        ULONG part = static_cast<ULONG>(left < (1u << 30) ? left : (1u << 30));
        state_->sound = BCRYPT_SUCCESS(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes)), part, 0));
        bytes += part;
        left -= part;
    }
}

std::string Sha256Stream::finishHex() {
    unsigned char digest[sha256Bytes];
    bool done = state_->sound && BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sha256Bytes, 0));
    if (state_->hash) BCryptDestroyHash(state_->hash);
    state_->hash = nullptr;
    state_->sound = state_->provider &&
                    BCRYPT_SUCCESS(BCryptCreateHash(state_->provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
    if (!done) failInternally("SHA-256 could not be computed");
    return hexOfSha256(digest);
}
