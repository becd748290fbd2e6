// Signing in tarqen.exe: refused, naming the tool that signs on Windows.
// The packer's own signing drives openssl and osslsigncode, which a
// Windows machine does not have; Windows has its own signing tool, which
// signs the executable that tarqen.exe packed.
#include "signing.h"

#include "pack_error.h"

namespace {

[[noreturn]] void refuseSigning() {
    refuse("tarqen.exe does not sign; sign the packed executable with signtool sign /fd SHA256 /f FILE.pfx "
           "/tr URL /td SHA256 EXE (a key on a token: /sha1 THUMBPRINT instead of /f FILE.pfx)");
}

}  // namespace

void checkSigningAvailable() { refuseSigning(); }

void checkSigningOptions(const SigningOptions& options) {
    bool given = options.requested() || !options.passwordFile.empty() || !options.passwordEnvironment.empty() ||
                 !options.keyUri.empty() || !options.certificateFile.empty() || !options.pinFile.empty() ||
                 !options.pinEnvironment.empty() || !options.timestampUrls.empty();
    if (given) refuseSigning();
}

PreparedSigning prepareSigning(const SigningOptions&, const std::string&, const std::string&) { refuseSigning(); }

std::string signImage(const PreparedSigning&, const std::string&, const std::string&, const std::string&,
                      const std::string&) {
    refuseSigning();
}

int signExecutable(const SignRequest&) { refuseSigning(); }
