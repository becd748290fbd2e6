// The signature of a PE file on Windows, where tarqen.exe signs nothing
// (see signing_windows.cpp): whether the file carries one is read from its
// certificate table; whether it verifies is left to the system's tool.
#include "authenticode.h"

#include <optional>

#include "file_io.h"
#include "little_endian.h"
#include "pe_image.h"

namespace {

// The size of the certificate table (data directory 4) of a PE32+ image,
// 0 where it has none; the directories follow the checksum at fixed
// offsets of the optional header.
uint64_t certificateTableSize(const std::string& bytes) {
    if (!peMachine(bytes)) return 0;
    const unsigned char* file = reinterpret_cast<const unsigned char*>(bytes.data());
    uint64_t pe = readLittleEndian(file + 0x3C, 4);
    uint64_t optionalHeader = pe + 24;
    if (optionalHeader + 152 > bytes.size() || readLittleEndian(file + optionalHeader, 2) != 0x20B) return 0;
    if (readLittleEndian(file + optionalHeader + 108, 4) <= 4) return 0;
    return readLittleEndian(file + optionalHeader + 148, 4);
}

}  // namespace

std::string certificatesOfSignature(const std::string&, const std::string&) { return ""; }

SignatureState readSignature(const std::string& path, const std::string&) {
    SignatureState state;
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes || certificateTableSize(*bytes) == 0) return state;
    state.kind = SignatureKind::unverified;
    state.signer = "a certificate that tarqen.exe does not read";
    state.reason = "signtool verify /pa checks it on Windows";
    return state;
}
