#include "sha256.h"

#include <openssl/evp.h>

#include "pack_error.h"

bool computeSha256(const std::string& bytes, unsigned char (&digest)[sha256Bytes]) {
    unsigned int size = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) && size == sha256Bytes;
}

struct Sha256Stream::State {
    EVP_MD_CTX* context = nullptr;
    bool sound = false;
};

Sha256Stream::Sha256Stream() : state_(new State) {
    state_->context = EVP_MD_CTX_new();
    state_->sound = state_->context && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(state_->context);
    delete state_;
}

void Sha256Stream::add(const char* bytes, size_t size) {
    state_->sound = state_->sound && EVP_DigestUpdate(state_->context, bytes, size);
}

std::string Sha256Stream::finishHex() {
    unsigned char digest[sha256Bytes];
    unsigned int size = 0;
    bool done = state_->sound && EVP_DigestFinal_ex(state_->context, digest, &size) && size == sha256Bytes;
    state_->sound = EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
    if (!done) failInternally("SHA-256 could not be computed");
    return hexOfSha256(digest);
}
