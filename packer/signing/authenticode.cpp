#include "authenticode.h"

#include <optional>

#include "file_io.h"
#include "pe_image.h"

bool isPeFile(const std::string& path) {
    // The PE signature's offset lies in the first 64 KiB of every image
    // that the system loads; reading that much decides.
    OwnedFile file = openForReading(path);
    if (!file) return false;
    std::string head(64 * 1024, '\0');
    size_t got = fread(head.data(), 1, head.size(), file.get());
    if (got == 0) return false;
    head.resize(got);
    return peMachine(head).has_value();
}

const char* signatureWord(SignatureKind kind) {
    switch (kind) {
    case SignatureKind::unsigned_: return "unsigned";
    case SignatureKind::valid: return "signed";
    case SignatureKind::unverified: return "unverified";
    case SignatureKind::broken: return "broken";
    }
    return "unsigned";
}
