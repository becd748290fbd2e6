/*
 * Signs PE files by running osslsigncode, with a key from a PKCS#12 file or on a PKCS#11 token.
 * The options have to pass checkSigningOptions first; prepareSigning then turns them into one
 * PreparedSigning that holds the secret, the signing time and the paths of certificate files in
 * workDir. signImage can use that for one file after another as long as workDir exists, and
 * verifies each result before it returns. Failures end in refuse or failInternally, neither of
 * which returns, so callers get no error value to check.
 */
#include "signing.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "authenticode.h"
#include "file_io.h"
#include "file_system.h"
#include "inspect.h"
#include "installation.h"
#include "pack_error.h"
#include "temporary_file.h"
#include "tool_process.h"
#include "work_area.h"

namespace {

// Optional: where it is read, an unreadable bundle counts as an empty one.
const char* const systemCertificates = "/etc/ssl/certs/ca-certificates.crt";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isFile(const std::string& path) { return pathInfo(path).kind == PathKind::regularFile; }

// The first line of the file or the variable's value, without its line end.
// The variable leaves the packer's environment once read, so that none of
// the tools it starts (openssl, osslsigncode) inherits it.
std::string readSecret(const std::string& file, const char* fileOption, const std::string& variable,
                       const char* variableOption) {
    std::string secret;
    if (!file.empty()) {
        std::optional<std::string> text = readWholeFile(file);
        if (!text) refuse(std::string(fileOption) + " " + file + ": cannot be read");
        // Without a line end find gives npos and the whole text is taken. An empty file gives an
        // empty secret, which is still a secret and not a missing one.
        secret = text->substr(0, text->find('\n'));
    } else {
        const char* value = getenv(variable.c_str());
        if (!value) refuse(std::string(variableOption) + " " + variable + ": the variable is not set");
        secret = value;
        // The value is copied first, because getenv's pointer need not outlive unsetenv. A second
        // read of the same variable would find it unset.
        unsetenv(variable.c_str());
    }
    // A file with Windows line ends keeps a '\r' after the cut at '\n': "abc\r\n" has become
    // "abc\r" and ends as "abc".
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return secret;
}

// The notBefore of the first certificate of a PEM file, in seconds since
// 1970; -1 when openssl cannot read it.
long long notBeforeOf(const std::string& pem, const std::string& workDir) {
    ToolResult dates =
        runTool({"openssl", "x509", "-in", pem, "-noout", "-startdate", "-dateopt", "iso_8601"}, workDir, "dates");
    struct tm moment = {};
    // The line looks like "notBefore=2024-03-05 10:20:30Z". All six numbers must be found; the Z
    // after them is not read.
    if (dates.status != 0 || sscanf(dates.output.c_str(), "notBefore=%d-%d-%d %d:%d:%d", &moment.tm_year,
                                    &moment.tm_mon, &moment.tm_mday, &moment.tm_hour, &moment.tm_min,
                                    &moment.tm_sec) != 6) {
        return -1;
    }
    // struct tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2 and 5.
    // timegm takes the fields as UTC, which keeps the machine's time zone out of the result.
    moment.tm_year -= 1900;
    moment.tm_mon -= 1;
    return static_cast<long long>(timegm(&moment));
}

// SOURCE_DATE_EPOCH, the reproducible builds' convention for the time of a
// build, wins over the certificate's date.
long long signingTimeOf(const std::string& certificatePem, const std::string& workDir) {
    // A variable that is set but empty counts as not set.
    if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        long long seconds = strtoll(epoch, &end, 10);
        // end must reach the end of the text: "17x" stops at the x and is refused. A negative
        // number is refused too, since signCommand reads it as no time at all.
        if (*end != '\0' || seconds < 0) refuse(std::string("SOURCE_DATE_EPOCH=") + epoch + ": is not a count of seconds");
        return seconds;
    }
    // -1 stands for an unknown time; for a token, tryToken may still find one.
    return certificatePem.empty() ? -1 : notBeforeOf(certificatePem, workDir);
}

// The certificate beside a key on a token: the same URI, of type cert.
std::string certificateUriOf(std::string keyUri) {
    // "pkcs11:object=k;type=private" becomes "pkcs11:object=k;type=cert"; 12 is the length of
    // "type=private".
    size_t type = keyUri.find("type=private");
    if (type != std::string::npos) return keyUri.replace(type, 12, "type=cert");
    // The first attribute follows the colon directly, later ones need a semicolon: "pkcs11:" gives
    // "pkcs11:type=cert", "pkcs11:object=k" gives "pkcs11:object=k;type=cert". The URI must not be
    // empty here, which checkSigningOptions ensures by asking for the pkcs11: prefix.
    return keyUri + (keyUri.back() == ':' ? "type=cert" : ";type=cert");
}

// Opens the PKCS#12 file once before anything is signed, so that a wrong password shows early, and
// fills in the secret, the signing time and the list of trusted certificates. Both extractions
// pass -nokeys, so the private key is not written to workDir.
void prepareFileKey(PreparedSigning& signing, const std::string& workDir) {
    const SigningOptions& options = signing.options;
    signing.secret = readSecret(options.passwordFile, "--sign-password-file", options.passwordEnvironment,
                                "--sign-password-env");
    // own takes all certificates of the file, for the check of the signature. leaf takes those
    // that belong to a key, because notBeforeOf looks at the first certificate only and in own
    // that could be an issuer's.
    std::string own = workDir + "/own_certificates.pem", leaf = workDir + "/leaf_certificate.pem";
    // The password travels as runTool's last argument, apart from the command line, where other
    // processes could read it.
    auto open = [&](bool legacy, const std::vector<std::string>& what, const std::string& out) {
        std::vector<std::string> arguments{"openssl", "pkcs12"};
        // Keys exported by older tools use ciphers that OpenSSL 3 keeps in its legacy provider.
        if (legacy) arguments.push_back("-legacy");
        arguments.insert(arguments.end(), {"-in", options.certificate, "-passin", secretForOpenssl,
                                           "-out", out});
        arguments.insert(arguments.end(), what.begin(), what.end());
        return runTool(arguments, workDir, "openssl", &*signing.secret);
    };
    ToolResult opened = open(false, {"-nokeys"}, own);
    // Only this message leads to a second attempt. Other failures, a wrong password among them,
    // keep the text of the first attempt, which the message below is chosen from.
    bool legacy = opened.status != 0 && contains(opened.output, "unsupported");
    if (legacy) opened = open(true, {"-nokeys"}, own);
    if (opened.status != 0) {
        bool wrongPassword = contains(opened.output, "mac verify failure") || contains(opened.output, "invalid password");
        refuse("--sign-cert " + options.certificate +
               (wrongPassword ? ": the password does not open it" : ": is not a PKCS#12 file that openssl can read"));
    }
    // Uses the mode that has just opened the file. Should no certificate come out, notBeforeOf
    // gives -1 and, without SOURCE_DATE_EPOCH, the signature is made without -time.
    open(legacy, {"-nokeys", "-clcerts"}, leaf);
    signing.signingTime = signingTimeOf(leaf, workDir);
    // Without the system's list the certificates of the file alone are trusted.
    writeWholeFile(signing.certificates,
                   readWholeFile(own).value_or("") + readWholeFile(systemCertificates).value_or(""));
}

// Both the PIN and the certificate file are optional. Without a PIN the secret stays unset and
// signCommand leaves out -readpass. Without a certificate file chainFile stays empty, which
// signCommand, tryToken and signImage take to mean that the certificate lies on the token.
void prepareTokenKey(PreparedSigning& signing, const std::string& workDir) {
    const SigningOptions& options = signing.options;
    if (!options.pinFile.empty() || !options.pinEnvironment.empty()) {
        signing.secret = readSecret(options.pinFile, "--sign-pin-file", options.pinEnvironment, "--sign-pin-env");
    }
    std::string chain;
    if (!options.certificateFile.empty()) {
        signing.chainFile = workDir + "/chain.pem";
        std::string given = readWholeFile(options.certificateFile).value_or("");
        // PEM text is copied whole, so a chain of several certificates stays complete. Anything
        // else is tried as DER, which openssl x509 converts as a single certificate.
        if (contains(given, "-----BEGIN CERTIFICATE-----")) {
            writeWholeFile(signing.chainFile, given);
        } else if (runTool({"openssl", "x509", "-inform", "DER", "-in", options.certificateFile, "-out",
                            signing.chainFile},
                           workDir, "openssl")
                       .status != 0) {
            refuse("--sign-cert-file " + options.certificateFile + ": is no certificate in PEM or DER");
        }
        // The PEM heading alone proves little; here openssl has to parse the first certificate as
        // well.
        if (notBeforeOf(signing.chainFile, workDir) < 0) {
            refuse("--sign-cert-file " + options.certificateFile + ": is no certificate in PEM or DER");
        }
        // Read back from workDir and not from the given file, so that a DER certificate joins the
        // trusted list as PEM.
        chain = readWholeFile(signing.chainFile).value_or("");
    }
    signing.signingTime = signingTimeOf(signing.chainFile, workDir);
    writeWholeFile(signing.certificates, chain + readWholeFile(systemCertificates).value_or(""));
}

// What a failed osslsigncode sign says about a token's key, as the option
// that names what is missing; empty when it is about something else.
std::string tokenProblem(const SigningOptions& options, const std::string& text) {
    // A failure with a PKCS#12 key gets the general message of refuseSigning.
    if (!options.onToken()) return "";
    // The first match wins, so the order matters: a text that reports both a PIN error and a
    // missing private key is blamed on the PIN.
    if (contains(text, "PIN incorrect") || contains(text, "CKR_PIN")) {
        return "--sign-key " + options.keyUri + ": the PIN does not log in to its token";
    }
    if (contains(text, "Unable to load module") || contains(text, "Unable to load PKCS#11 module")) {
        return "--sign-pkcs11-module " + options.pkcs11Module + ": cannot be loaded as a PKCS#11 module (" +
               firstReason(text) + ")";
    }
    if (contains(text, "certificate was not found") || contains(text, "Failed to load certificate")) {
        return "--sign-key " + options.keyUri + ": the token holds no certificate beside the key (" +
               certificateUriOf(options.keyUri) + "); give the chain with --sign-cert-file FILE";
    }
    if (contains(text, "private key was not found") || contains(text, "Failed to load private key")) {
        return "--sign-key " + options.keyUri + ": no such key on the token of " + options.pkcs11Module;
    }
    return "";
}

// Tries the most specific explanation first. signPayloadFiles passes the file's path as subject,
// so its failure is refused by that name; signExecutable passes none, and its failure counts as an
// internal one.
[[noreturn]] void refuseSigning(const PreparedSigning& signing, const ToolResult& result, const std::string& input,
                                const std::string& subject) {
    const std::string& text = result.output;
    std::string problem = tokenProblem(signing.options, text);
    if (!problem.empty()) refuse(problem);
    if (!subject.empty()) refuse(subject + ": osslsigncode could not sign it (" + firstReason(text) + ")");
    failInternally("osslsigncode could not sign " + input + " (" + firstReason(text) + ")");
}

// What signCommand's tool reads from its secret pipe; null without one.
const std::string* secretOf(const PreparedSigning& signing) { return signing.secret ? &*signing.secret : nullptr; }

// The osslsigncode command that signs input into output, without a time stamp.
std::vector<std::string> signCommand(const PreparedSigning& signing, const std::string& input,
                                     const std::string& output) {
    const SigningOptions& options = signing.options;
    std::vector<std::string> sign{"osslsigncode", "sign"};
    if (options.onToken()) {
        sign.insert(sign.end(), {"-pkcs11module", options.pkcs11Module, "-key", options.keyUri});
        // The certificate comes from one place only: the token, or the chain that prepareTokenKey
        // wrote.
        if (signing.chainFile.empty()) sign.insert(sign.end(), {"-pkcs11cert", certificateUriOf(options.keyUri)});
        else sign.insert(sign.end(), {"-certs", signing.chainFile});
    } else {
        sign.insert(sign.end(), {"-pkcs12", options.certificate});
    }
    // The command line names the place to read from and not the secret. The same option serves the
    // password of a PKCS#12 file and the PIN of a token.
    if (signing.secret) sign.insert(sign.end(), {"-readpass", secretPath});
    sign.insert(sign.end(), {"-h", "sha256"});
    // Zero is a time of its own, as SOURCE_DATE_EPOCH=0 gives it; only a negative value means
    // unknown.
    if (signing.signingTime >= 0) sign.insert(sign.end(), {"-time", std::to_string(signing.signingTime)});
    sign.insert(sign.end(), {"-in", input, "-out", output});
    return sign;
}

// A token is tried once, on probe, before anything is packed: a signature
// of it, thrown away, shows that the module, the PIN and the key work, and
// gives the token's own certificate for the signing time and the check. A
// failure that is not about the key is left to the real signature.
void tryToken(PreparedSigning& signing, const std::string& probe, const std::string& workDir) {
    TemporaryFile scratch(workDir + "/probe_signature.pe");
    ToolResult tried = runTool(signCommand(signing, probe, scratch.path()), workDir, "osslsigncode", secretOf(signing));
    if (tried.status != 0) {
        std::string problem = tokenProblem(signing.options, tried.output);
        if (!problem.empty()) refuse(problem);
        return;
    }
    // With a certificate file, prepareTokenKey has already set the time and the trusted list, and
    // the trial has nothing more to teach.
    if (signing.chainFile.empty()) {
        TemporaryFile tokenCertificate(workDir + "/token_certificate.pem");
        std::string pem = certificatesOfSignature(scratch.path(), workDir);
        writeWholeFile(tokenCertificate.path(), pem);
        // chainFile is empty here, so a time that is already set came from SOURCE_DATE_EPOCH and
        // stays.
        if (signing.signingTime < 0 && !pem.empty()) {
            signing.signingTime = signingTimeOf(tokenCertificate.path(), workDir);
        }
        // The new text is complete before writeWholeFile is called, so the list being overwritten
        // is still read in full.
        writeWholeFile(signing.certificates, pem + readWholeFile(signing.certificates).value_or(""));
        // While this is false, signImage takes the certificates from each file that it has signed.
        signing.tokenCertificateKnown = !pem.empty();
    }
}

// Adds a time stamp to signed from the first server that answers, each
// asked timestampTries times, half a second apart; returns the server's URL.
std::string addTimestamp(const SigningOptions& options, const std::string& signed_, const std::string& output,
                         const std::string& workDir) {
    std::string failures;
    for (const std::string& url : options.timestampUrls) {
        std::string reason;
        for (int attempt = 1; attempt <= timestampTries; ++attempt) {
            ToolResult stamped = runTool({"osslsigncode", "add", "-ts", url, "-in", signed_, "-out", output}, workDir,
                                         "timestamp");
            if (stamped.status == 0) return url;
            // Whatever a failed attempt left behind goes, so the next one starts without an output
            // file, and none remains after the last.
            removeFile(output);
            reason = firstReason(stamped.output);
            // No pause follows a server's last attempt: three tries would mean two pauses.
            if (attempt < timestampTries) usleep(500 * 1000);
        }
        // Each server adds one entry, with the reason of its last attempt.
        failures += (failures.empty() ? "" : "; ") + url + ": " + reason;
    }
    refuse("no time stamp came back from any --timestamp-url, each asked " + std::to_string(timestampTries) +
           " times (" + failures + "); nothing was written");
}

}  // namespace

// This build can sign, so there is nothing to refuse.
void checkSigningAvailable() {}

// Looks at the options and at whether the named files exist; it runs no tool and writes nothing.
// The code above relies on what it lets through: one source for the key, one for a password, at
// most one for a PIN.
void checkSigningOptions(const SigningOptions& options) {
    bool password = !options.passwordFile.empty() || !options.passwordEnvironment.empty();
    bool tokenOptions = !options.keyUri.empty() || !options.certificateFile.empty() || !options.pinFile.empty() ||
                        !options.pinEnvironment.empty();
    const char* tokenNeeds = "--sign-key, --sign-cert-file, --sign-pin-file and --sign-pin-env need --sign-pkcs11-module PATH";
    // Options that only make sense with a key are refused here and not ignored, so a forgotten key
    // does not quietly give an unsigned result.
    if (!options.requested()) {
        if (password) refuse("--sign-password-file and --sign-password-env need --sign-cert FILE.pfx");
        if (tokenOptions) refuse(tokenNeeds);
        if (!options.timestampUrls.empty()) {
            refuse("--timestamp-url needs a key to sign with: --sign-cert FILE.pfx or --sign-pkcs11-module PATH");
        }
        return;
    }
    if (!options.certificate.empty() && options.onToken()) {
        refuse("--sign-cert and --sign-pkcs11-module exclude each other: one key signs");
    }
    if (!options.onToken()) {
        if (tokenOptions) refuse(tokenNeeds);
        if (!options.passwordFile.empty() && !options.passwordEnvironment.empty()) {
            refuse("--sign-password-file and --sign-password-env exclude each other");
        }
        // A PKCS#12 file with an empty password needs one of the two options as well; an empty
        // password file serves for it.
        if (options.passwordFile.empty() && options.passwordEnvironment.empty()) {
            refuse("--sign-cert " + options.certificate + ": needs its password from either --sign-password-file FILE "
                   "or --sign-password-env NAME");
        }
        if (!isFile(options.certificate)) refuse("--sign-cert " + options.certificate + ": no such file");
        return;
    }
    if (password) {
        refuse("--sign-password-file and --sign-password-env go with --sign-cert; a token's PIN comes from "
               "--sign-pin-file FILE or --sign-pin-env NAME");
    }
    if (options.keyUri.empty()) {
        refuse("--sign-pkcs11-module " + options.pkcs11Module + ": needs --sign-key URI, the PKCS#11 URI of the key");
    }
    // The URI is named in messages: one that holds the PIN is refused
    // without being repeated.
    if (contains(options.keyUri, "pin-value") || contains(options.keyUri, "pin-source")) {
        refuse("--sign-key: the URI carries a PIN; the PIN is never taken from the command line, use --sign-pin-file "
               "or --sign-pin-env");
    }
    // rfind from position 0 can match only at the very start, so "x-pkcs11:" is refused.
    if (options.keyUri.rfind("pkcs11:", 0) != 0) {
        refuse("--sign-key " + options.keyUri + ": is not a PKCS#11 URI (pkcs11:...)");
    }
    // Neither option is required: prepareTokenKey goes on without a PIN.
    if (!options.pinFile.empty() && !options.pinEnvironment.empty()) {
        refuse("--sign-pin-file and --sign-pin-env exclude each other");
    }
    if (!isFile(options.pkcs11Module)) refuse("--sign-pkcs11-module " + options.pkcs11Module + ": no such file");
    if (!options.certificateFile.empty() && !isFile(options.certificateFile)) {
        refuse("--sign-cert-file " + options.certificateFile + ": no such file");
    }
}

// The result holds paths into workDir, which must stay until the last signImage. probe matters
// only for a token; when it is empty, a bad PIN or module shows only at the first real signature.
PreparedSigning prepareSigning(const SigningOptions& options, const std::string& workDir, const std::string& probe) {
    PreparedSigning signing;
    signing.options = options;
    signing.certificates = workDir + "/certificates.pem";
    if (options.onToken()) {
        prepareTokenKey(signing, workDir);
        // Has to follow prepareTokenKey, whose list of certificates it extends.
        if (!probe.empty()) tryToken(signing, probe, workDir);
    } else {
        prepareFileKey(signing, workDir);
    }
    return signing;
}

// Signs, adds a time stamp when a server is given, and verifies, in that order. input is only
// read, and a failure at any of the three steps removes output. The returned text is a summary for
// the user.
std::string signImage(const PreparedSigning& signing, const std::string& input, const std::string& output,
                      const std::string& workDir, const std::string& subject) {
    const SigningOptions& options = signing.options;
    bool stamp = !options.timestampUrls.empty();
    // The signature before its time stamp goes with this function, whatever happens.
    std::optional<TemporaryFile> unstamped;
    // The time stamp is added from this file into output, so another attempt or another server
    // starts from the same signature and the key is not used again.
    if (stamp) unstamped.emplace(workDir + "/without_time_stamp.exe");
    const std::string& signed_ = stamp ? unstamped->path() : output;
    ToolResult signedRun = runTool(signCommand(signing, input, signed_), workDir, "osslsigncode", secretOf(signing));
    if (signedRun.status != 0) {
        if (!stamp) removeFile(output);
        refuseSigning(signing, signedRun, input, subject);
    }
    std::string stampedBy;
    if (stamp) stampedBy = addTimestamp(options, signed_, output, workDir);
    // A certificate's revocation lists are not fetched (the signature was
    // made a moment ago, and a build machine may well be offline); the time
    // stamp's authority is the server's to vouch for, and its check is left
    // out here: the summary names the server.
    std::string trusted = signing.certificates;
    // True when no trial was made or it gave no certificate. The signature just made then supplies
    // it, in a separate file, since signing is const and shared by later calls.
    if (options.onToken() && signing.chainFile.empty() && !signing.tokenCertificateKnown) {
        trusted = workDir + "/token_certificates.pem";
        writeWholeFile(trusted, certificatesOfSignature(output, workDir) +
                                    readWholeFile(signing.certificates).value_or(""));
    }
    // The signer's own certificates count as trusted, so a self-signed one passes. The check shows
    // that key, certificate and content fit together, not that other machines trust the issuer.
    ToolResult verified = runTool({"osslsigncode", "verify", "-CAfile", trusted, "-ignore-cdp", "-ignore-timestamp",
                                   "-in", output},
                                  workDir, "verify");
    if (verified.status != 0) {
        removeFile(output);
        std::string key = options.onToken() ? "--sign-key " + options.keyUri : "--sign-cert " + options.certificate;
        refuse(key + ": the signature made with it does not verify against its certificates (" +
               firstReason(verified.output) + ")");
    }
    return stamp ? "signed, time-stamped by " + stampedBy : "signed, without a time stamp";
}

// The two checks come before the work area is made and any key is touched. The image is signed
// inside the area and handed on by fillFrom only after signImage has verified it.
int signExecutable(const SignRequest& request) {
    checkOutput(request.output);
    checkTarqenExecutable(request.executable);
    WorkArea area(request.output);
    // The executable serves as its own probe, so a token signs it twice: once for the trial and
    // once for the result.
    PreparedSigning prepared = prepareSigning(request.signing, area.directory(), request.executable);
    std::string signedImage = area.directory() + "/signed.exe";
    std::string summary = signImage(prepared, request.executable, signedImage, area.directory());
    area.fillFrom(signedImage);
    area.finish();
    if (!request.quiet) printf("%s: %s\n", request.output.c_str(), summary.c_str());
    return 0;
}
