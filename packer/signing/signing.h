// Authenticode signing of a built executable (and of the PE files packed
// into it) with osslsigncode, with a key in a PKCS#12 file or on a PKCS#11
// token, time-stamped by the first of several servers that answers, and the
// check of the signature against the certificate that made it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SigningOptions {
    // A key in a file.
    std::string certificate;          // PKCS#12 file with the key and its certificates
    std::string passwordFile;         // its password: the first line of this file
    std::string passwordEnvironment;  // or: the environment variable of this name
    // A key on a token, reached through its PKCS#11 module.
    std::string pkcs11Module;
    std::string keyUri;           // pkcs11:... of the private key
    std::string certificateFile;  // the certificate chain, PEM or DER; empty: the token's certificate
    std::string pinFile;          // its PIN: the first line of this file
    std::string pinEnvironment;   // or: the environment variable of this name
    // RFC 3161 time-stamp servers, tried in this order; none: no time stamp.
    std::vector<std::string> timestampUrls;

    bool onToken() const { return !pkcs11Module.empty(); }
    bool requested() const { return !certificate.empty() || onToken(); }
};

// How often one time-stamp server is asked before the next one is.
constexpr int timestampTries = 3;

// Refuses (exit 1) the sign command where this packer cannot sign: the
// Windows build, whose message names the tool that signs there (the
// options of a pack that would sign are refused by checkSigningOptions).
void checkSigningAvailable();

// Refuses (exit 1) an option of one key without that key, both keys at
// once, a certificate without exactly one password source, a token key
// without its URI or with two PIN sources, a module or a file that does not
// exist.
void checkSigningOptions(const SigningOptions& options);

// What signing needs once the key's material has been read.
struct PreparedSigning {
    SigningOptions options;
    // The password or PIN, without its line break; held in memory only, and
    // handed to each tool that needs it through a pipe (tool_process.h).
    std::optional<std::string> secret;
    std::string certificates;  // PEM: the key's certificates (where known), then the system's trusted ones
    std::string chainFile;     // a token key's certificate chain as PEM, for osslsigncode; empty otherwise
    bool tokenCertificateKnown = false;  // the token's own certificate is in certificates
    // The signing time written into every signature (seconds since 1970),
    // so that the same input, options and key give the same bytes: the
    // environment's SOURCE_DATE_EPOCH, else the signing certificate's
    // notBefore; -1 where neither is known (a token's own certificate
    // with no probe to read it from), and the signing time is the current one.
    long long signingTime = -1;
};

// Reads the password or PIN and opens the key before anything is packed: a
// file key with its password, a token's key by signing probe (a PE file,
// the entry or the executable to sign; the signature is thrown away) when
// one is given. A wrong password, a file that is no PKCS#12, a wrong PIN, a
// key that is not on the token, a module that cannot be loaded are refused
// (exit 1); a missing osslsigncode or openssl is an internal failure (exit
// 2). Files go to workDir, which only its owner can read; the secret goes
// into none of them.
PreparedSigning prepareSigning(const SigningOptions& options, const std::string& workDir,
                               const std::string& probe = "");

// Signs input into output, time-stamps it from the first server that
// answers, and verifies output against the certificates; every failure
// removes output and is refused naming what is missing (a PIN that does not
// log in, a key that is not on the token, a module that cannot be loaded,
// no time stamp from any server). subject names input in messages. Returns
// the summary's words, e.g. "signed, without a time stamp".
std::string signImage(const PreparedSigning& signing, const std::string& input, const std::string& output,
                      const std::string& workDir, const std::string& subject = "");

// The sign command: an executable that tarqen built, signed in place or into
// output.
struct SignRequest {
    std::string executable;
    std::string output;  // the executable itself when the command line names none
    SigningOptions signing;
    bool quiet = false;
};

// Refuses (exit 1) an output that cannot be written and a file that is not
// one of tarqen's executables; signs into the work area's temporary name,
// which becomes the output only once the signature verifies. Prints the
// summary unless quiet; returns the exit status.
int signExecutable(const SignRequest& request);
