// What the Authenticode signature of one PE file says, read with
// osslsigncode: none, one that checks out, one whose certificate chain ends
// at an issuer that this machine does not know, or one that is broken.
#pragma once

#include <string>

enum class SignatureKind {
    unsigned_,   // no signature at all
    valid,       // the content matches, the signature and its chain verify
    unverified,  // the content matches what was signed, but the chain ends at an issuer not known here
    broken,      // the content or the signature does not match
};

struct SignatureState {
    SignatureKind kind = SignatureKind::unsigned_;
    std::string signer;  // the signing certificate's subject, as osslsigncode prints it
    std::string reason;  // for broken and unverified: what osslsigncode found
};

// Whether the file's first bytes carry the DOS and the PE signatures: a DLL
// or an EXE whatever its name. A file that cannot be read is no PE file.
bool isPeFile(const std::string& path);

// Reads the signature of the PE file at path. The certificates that the
// signature carries count as known here, beside the system's trusted ones,
// so that a maker's own root or a self-signed certificate lets the check
// reach the signature itself: a chain that still cannot be built says
// nothing about the file's content, only about where its issuer is known.
// Work files go to workDir.
SignatureState readSignature(const std::string& path, const std::string& workDir);

// One word for the state, as inspect and the bill of materials give it:
// "unsigned", "signed", "unverified" or "broken".
const char* signatureWord(SignatureKind kind);

// The signature's certificates in PEM, for a check that trusts them: empty
// when the file has none that openssl can read.
std::string certificatesOfSignature(const std::string& path, const std::string& workDir);
