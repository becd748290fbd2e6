// The signature of a PE file as osslsigncode reads it, on POSIX.
#include "authenticode.h"

#include "file_io.h"
#include "file_system.h"
#include "tool_process.h"

namespace {

const char* const systemCertificates = "/etc/ssl/certs/ca-certificates.crt";

// The value behind "Subject: " in the section that begins with heading.
std::string subjectAfter(const std::string& text, const std::string& heading) {
    size_t at = text.find(heading);
    if (at == std::string::npos) return "";
    at = text.find("Subject: ", at);
    if (at == std::string::npos) return "";
    at += 9;
    return text.substr(at, text.find('\n', at) - at);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string certificatesOfSignature(const std::string& path, const std::string& workDir) {
    std::string signature = workDir + "/signature.pem", certificates = workDir + "/signature_certificates.pem";
    std::string pem;
    if (runTool({"osslsigncode", "extract-signature", "-pem", "-in", path, "-out", signature}, workDir, "extract")
                .status == 0 &&
        runTool({"openssl", "pkcs7", "-in", signature, "-print_certs", "-out", certificates}, workDir, "pkcs7")
                .status == 0) {
        pem = readWholeFile(certificates).value_or("");
    }
    removeFile(signature);
    removeFile(certificates);
    return pem;
}

SignatureState readSignature(const std::string& path, const std::string& workDir) {
    SignatureState state;
    std::string trusted = workDir + "/trusted.pem";
    writeWholeFile(trusted, certificatesOfSignature(path, workDir) + readWholeFile(systemCertificates).value_or(""),
                   0600);
    // Revocation lists are not fetched (a build machine may be offline);
    // a time stamp's authority is checked against the same certificates.
    ToolResult verified = runTool({"osslsigncode", "verify", "-ignore-cdp", "-CAfile", trusted, "-TSA-CAfile", trusted,
                                   "-in", path},
                                  workDir, "verify");
    removeFile(trusted);
    const std::string& text = verified.output;
    if (contains(text, "No signature found")) return state;
    state.signer = subjectAfter(text, "Signer's certificate:");
    if (verified.status == 0) {
        state.kind = SignatureKind::valid;
        return state;
    }
    // The file's digest against the signed one, and the signature over the
    // signed attributes: a mismatch of either is damage or tampering. The
    // check of the signature comes after the chain's, so that a chain which
    // cannot be built leaves the signature itself unchecked.
    if (contains(text, "MISMATCH")) {
        state.kind = SignatureKind::broken;
        state.reason = "its content does not match its signature";
    } else if (contains(text, "PKCS7_signatureVerify") || contains(text, "signature failure") ||
               contains(text, "digest failure") || state.signer.empty()) {
        state.kind = SignatureKind::broken;
        state.reason = "its signature does not verify (" + firstReason(text) + ")";
    } else {
        state.kind = SignatureKind::unverified;
        size_t error = text.find("\tError: ");
        state.reason = error == std::string::npos ? firstReason(text)
                                                  : text.substr(error + 8, text.find('\n', error) - error - 8);
    }
    return state;
}
