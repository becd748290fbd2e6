#include "signing.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "file_io.h"
#include "inspect.h"
#include "installation.h"
#include "pack_error.h"
#include "tool_process.h"
#include "work_area.h"

namespace {

const char* const systemCertificates = "/etc/ssl/certs/ca-certificates.crt";

// The tool's first line that says what went wrong, for a one-line message.
std::string firstReason(const std::string& text) {
    std::istringstream lines(text);
    std::string line, first;
    while (std::getline(lines, line)) {
        if (line.empty() || line.rfind("Connecting to", 0) == 0) continue;
        if (first.empty()) first = line;
        if (line.find("ailure") != std::string::npos || line.find("rror") != std::string::npos ||
            line.find("ailed") != std::string::npos) {
            return line;
        }
    }
    return first.empty() ? "no reason given" : first;
}

struct ToolResult {
    int status;  // the exit status, or -1 when it did not end by itself
    std::string output;
};

// Runs a tool with its standard output and error in a log of workDir and
// standard input from /dev/null.
ToolResult runTool(const std::vector<std::string>& arguments, const std::string& workDir, const char* what) {
    std::string log = workDir + "/" + what + ".log";
    pid_t pid = startTool(arguments, log, 0600, [&](const std::string& reason) {
        return arguments[0] + " could not be started: " + reason + " (" + missingToolRemedy(arguments[0]) + ")";
    });
    int status = waitForTool(pid);
    ToolResult result{status, readWholeFile(log).value_or("")};
    unlink(log.c_str());
    return result;
}

// The first line of the file or the variable's value, without its line end.
std::string readPassword(const SigningOptions& options) {
    std::string password;
    if (!options.passwordFile.empty()) {
        std::optional<std::string> text = readWholeFile(options.passwordFile);
        if (!text) refuse("--sign-password-file " + options.passwordFile + ": cannot be read");
        password = text->substr(0, text->find('\n'));
    } else {
        const char* value = getenv(options.passwordEnvironment.c_str());
        if (!value) refuse("--sign-password-env " + options.passwordEnvironment + ": the variable is not set");
        password = value;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace

void checkSigningOptions(const SigningOptions& options) {
    bool file = !options.passwordFile.empty(), variable = !options.passwordEnvironment.empty();
    if (!options.requested()) {
        if (file || variable || !options.timestampUrl.empty()) {
            refuse("--sign-password-file, --sign-password-env and --timestamp-url need --sign-cert FILE.pfx");
        }
        return;
    }
    if (file && variable) refuse("--sign-password-file and --sign-password-env exclude each other");
    if (!file && !variable) {
        refuse("--sign-cert " + options.certificate + ": needs its password from either --sign-password-file FILE "
               "or --sign-password-env NAME");
    }
    struct stat info;
    if (stat(options.certificate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refuse("--sign-cert " + options.certificate + ": no such file");
    }
}

PreparedSigning prepareSigning(const SigningOptions& options, const std::string& workDir) {
    PreparedSigning signing{options, workDir + "/password", workDir + "/certificates.pem"};
    std::string password = readPassword(options);
    writeWholeFile(signing.passwordFile, password, 0600);
    std::string own = workDir + "/own_certificates.pem";
    ToolResult opened = runTool({"openssl", "pkcs12", "-in", options.certificate, "-nokeys", "-passin",
                                 "file:" + signing.passwordFile, "-out", own},
                                workDir, "openssl");
    if (opened.status != 0 && opened.output.find("unsupported") != std::string::npos) {
        // Keys exported by older tools use ciphers that OpenSSL 3 keeps in its legacy provider.
        opened = runTool({"openssl", "pkcs12", "-legacy", "-in", options.certificate, "-nokeys", "-passin",
                          "file:" + signing.passwordFile, "-out", own},
                         workDir, "openssl");
    }
    if (opened.status != 0) {
        bool wrongPassword = opened.output.find("mac verify failure") != std::string::npos ||
                             opened.output.find("invalid password") != std::string::npos;
        refuse("--sign-cert " + options.certificate +
               (wrongPassword ? ": the password does not open it" : ": is not a PKCS#12 file that openssl can read"));
    }
    // Without the system's list the certificates of the file alone are trusted.
    writeWholeFile(signing.certificates,
                   readWholeFile(own).value_or("") + readWholeFile(systemCertificates).value_or(""));
    return signing;
}

std::string signImage(const PreparedSigning& signing, const std::string& input, const std::string& output,
                      const std::string& workDir) {
    std::vector<std::string> sign{"osslsigncode", "sign", "-pkcs12", signing.options.certificate, "-readpass",
                                  signing.passwordFile, "-h", "sha256"};
    if (!signing.options.timestampUrl.empty()) sign.insert(sign.end(), {"-ts", signing.options.timestampUrl});
    sign.insert(sign.end(), {"-in", input, "-out", output});
    ToolResult signed_ = runTool(sign, workDir, "osslsigncode");
    if (signed_.status != 0) {
        unlink(output.c_str());
        if (!signing.options.timestampUrl.empty() &&
            signed_.output.find("imestamp") != std::string::npos) {
            refuse("--timestamp-url " + signing.options.timestampUrl + ": no time stamp came back (" +
                   firstReason(signed_.output) + ")");
        }
        failInternally("osslsigncode could not sign " + input + " (" + firstReason(signed_.output) + ")");
    }
    // A certificate's revocation lists are not fetched where the tool can
    // leave them (-ignore-cdp came with osslsigncode 2.6): the signature was
    // made a moment ago, and a build machine may well be offline.
    std::vector<std::string> verify{"osslsigncode", "verify", "-CAfile", signing.certificates};
    if (runTool({"osslsigncode", "verify", "--help"}, workDir, "help").output.find("-ignore-cdp") != std::string::npos) {
        verify.push_back("-ignore-cdp");
    }
    if (!signing.options.timestampUrl.empty()) {
        verify.insert(verify.end(), {"-TSA-CAfile", signing.certificates});
    }
    verify.insert(verify.end(), {"-in", output});
    ToolResult verified = runTool(verify, workDir, "verify");
    if (verified.status != 0) {
        unlink(output.c_str());
        refuse("--sign-cert " + signing.options.certificate +
               ": the signature made with it does not verify against its certificates (" +
               firstReason(verified.output) + ")");
    }
    return signing.options.timestampUrl.empty() ? "signed, without a time stamp"
                                                : "signed, time-stamped by " + signing.options.timestampUrl;
}

int signExecutable(const SignRequest& request) {
    checkOutput(request.output);
    checkTarqenExecutable(request.executable);
    WorkArea area(request.output);
    PreparedSigning prepared = prepareSigning(request.signing, area.directory());
    std::string summary = signImage(prepared, request.executable, area.temporaryOutput(), area.directory());
    area.finish();
    if (!request.quiet) printf("%s: %s\n", request.output.c_str(), summary.c_str());
    return 0;
}
