// Authenticode signing of a built executable with osslsigncode, and the check
// of the signature against the certificate that made it.
#pragma once

#include <string>

struct SigningOptions {
    std::string certificate;          // PKCS#12 file with the key and its certificates
    std::string passwordFile;         // its password: the first line of this file
    std::string passwordEnvironment;  // or: the environment variable of this name
    std::string timestampUrl;         // RFC 3161 time-stamp server; empty: no time stamp

    bool requested() const { return !certificate.empty(); }
};

// Refuses (exit 1) a password or time stamp without a certificate, a
// certificate without exactly one password source.
void checkSigningOptions(const SigningOptions& options);

// What signing needs once the certificate has been opened.
struct PreparedSigning {
    SigningOptions options;
    std::string passwordFile;  // in the work directory, mode 0600, no line break
    std::string certificates;  // PEM: the file's certificates, then the system's trusted ones
};

// Reads the password and opens the certificate with it, before anything is
// packed: a wrong password or a file that is no PKCS#12 is refused (exit 1);
// a missing osslsigncode or openssl is an internal failure (exit 2). Files go
// to workDir, which only its owner can read.
PreparedSigning prepareSigning(const SigningOptions& options, const std::string& workDir);

// Signs input into output and verifies output against the certificate; a
// failure removes output. Returns the summary's words, e.g. "signed, without
// a time stamp".
std::string signImage(const PreparedSigning& signing, const std::string& input, const std::string& output,
                      const std::string& workDir);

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
