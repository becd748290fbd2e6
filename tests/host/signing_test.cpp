// Signing from the outside: a certificate made here for the test (never a
// checked-in key), executables signed at pack time and afterwards, checked by
// osslsigncode against that certificate, compared with the unsigned build;
// every failure leaves no file under the output's name.
#include <gtest/gtest.h>

#include "host_run.h"

namespace {

// Bytes are read from the highest address down, so the lowest ends up least significant: the two
// bytes 80 01 give 0x0180. The cast keeps a byte of 0x80 or more from being sign-extended over the
// bits already gathered. Nothing checks the range: at + count must lie within bytes, and count
// must not exceed 8.
uint64_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// What a signature changes in an image: the checksum, the certificate
// table's directory entry, and the table appended at the end.
std::string withoutSignature(std::string image, size_t unsignedSize) {
    // The four bytes at 0x3C give the offset of the PE signature; the signature (4 bytes) and the
    // COFF header (20) come before the optional header, hence 24.
    size_t pe = littleEndian(image, 0x3C, 4), optional = pe + 24;
    image.replace(optional + 64, 4, 4, '\0');
    // Data directories start 112 bytes into the optional header in a 64-bit image (96 in a 32-bit
    // one, which these helpers do not handle). Each entry takes 8 bytes and the certificate table
    // is entry 4, so its offset and size lie at 144 to 151.
    image.replace(optional + 112 + 4 * 8, 8, 8, '\0');
    // The minimum matters: resize alone would pad a shorter image with zeros, while this way a
    // truncated one stays short and compares unequal.
    image.resize(std::min(image.size(), unsignedSize));
    return image;
}

// The size is the second half of the directory entry, hence the extra 4 after the file offset. It
// is 0 in an image without a signature.
uint32_t securityDirectorySize(const std::string& image) {
    size_t pe = littleEndian(image, 0x3C, 4);
    return static_cast<uint32_t>(littleEndian(image, pe + 24 + 112 + 4 * 8 + 4, 4));
}

// Where the certificate table begins: its directory entry holds a file
// offset, not an address.
size_t securityDirectoryOffset(const std::string& image) {
    size_t pe = littleEndian(image, 0x3C, 4);
    return static_cast<size_t>(littleEndian(image, pe + 24 + 112 + 4 * 8, 4));
}

// The start of the message of an image whose checksum does not match it.
std::string checksumProblem(const std::string& command, const std::string& path, const std::string& image) {
    char stored[16];
    snprintf(stored, sizeof stored, "0x%08x",
             static_cast<uint32_t>(littleEndian(image, littleEndian(image, 0x3C, 4) + 24 + 64, 4)));
    // The text stops before the computed checksum, which the tests do not work out themselves;
    // callers therefore match it only as a prefix of the error output.
    return "tarqen " + command + ": " + path + ": damaged: the image checksum is " + stored +
           ", but the file's bytes give 0x";
}

class Signing : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        root = makeTemporaryDirectory("signing_test");
        ASSERT_FALSE(root.empty());
        app = root + "/app";
        mkdir(app.c_str(), 0755);
        mkdir((root + "/out").c_str(), 0755);
        ASSERT_TRUE(writeFile(app + "/gui.dll", readFile(std::string(WINE_DLLS) + "/version.dll")));
        ASSERT_TRUE(writeFile(app + "/readme.txt", "hello"));
        // The file ends in a newline and the environment variable used below does not, yet both
        // must open the same test.pfx: the line end is not part of the password.
        ASSERT_TRUE(writeFile(root + "/password", "s3cret pass\n"));
        ASSERT_TRUE(writeFile(root + "/wrong", "not it\n"));
        // verify() and the "no PKCS#12" case also need cert.pem in root, which no other step of
        // this fixture writes.
        ProgramRun made = makeTestCertificate(root, "/CN=tarqen signing test", root + "/password", root + "/test.pfx");
        ASSERT_EQ(made.exitCode, 0) << describeRun(made);
    }
    void TearDown() override { removeTree(root); }

    // The extra options go in before the folder, which stays the last argument.
    std::vector<std::string> packArguments(const std::string& output, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"--entry", "gui.dll", "--product", "Velmora", "--version", "1.2.27",
                                              "--level", "3", "--output", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(app);
        return arguments;
    }

    // The test's own certificate is passed as the trust anchor, so the result does not depend on
    // the roots installed on the machine.
    ProgramRun verify(const std::string& image) {
        return runProgram({"osslsigncode", "verify", "-CAfile", root + "/cert.pem", "-in", image});
    }

    // Nothing but the expected files in out/: no temporary left behind.
    std::string outFiles() { return runProgram({"sh", "-c", "ls -A '" + root + "/out' | tr '\\n' ' '"}).out; }

    std::string root, app;
};

TEST_F(Signing, SignsAtPackTimeAndAfterwardsAndChangesNothingButTheSignature) {
    std::string plain = root + "/out/plain.exe", packed = root + "/out/packed.exe", later = root + "/out/later.exe";
    ProgramRun unsignedRun = runPacker(packArguments(plain, {"--quiet"}));
    ASSERT_EQ(unsignedRun.exitCode, 0) << describeRun(unsignedRun);
    ProgramRun signedRun =
        runPacker(packArguments(packed, {"--sign-cert", root + "/test.pfx", "--sign-password-file", root + "/password"}));
    ASSERT_EQ(signedRun.exitCode, 0) << describeRun(signedRun);
    // The match starts at the unit because the elapsed time before it differs from run to run.
    EXPECT_NE(signedRun.out.find(" s, signed, without a time stamp\n"), std::string::npos) << signedRun.out;
    EXPECT_EQ(signedRun.err, "");

    // The same image signed afterwards, in place, with the password from the environment.
    ASSERT_EQ(runProgram({"cp", plain, later}).exitCode, 0);
    ProgramRun signedLater = runPacker({"sign", later, "--sign-cert", root + "/test.pfx", "--sign-password-env",
                                        "TARQEN_TEST_PASSWORD"},
                                       ".", {"TARQEN_TEST_PASSWORD=s3cret pass"});
    ASSERT_EQ(signedLater.exitCode, 0) << describeRun(signedLater);
    EXPECT_EQ(signedLater.out, later + ": signed, without a time stamp\n");

    std::string image = readFile(plain);
    // The baseline must carry no signature, or the comparisons below would prove nothing.
    EXPECT_EQ(securityDirectorySize(image), 0u);
    for (const std::string& path : {packed, later}) {
        SCOPED_TRACE(path);
        ProgramRun verified = verify(path);
        EXPECT_EQ(verified.exitCode, 0) << describeRun(verified);
        std::string signedImage = readFile(path);
        EXPECT_GT(securityDirectorySize(signedImage), 0u);
        // later.exe began as a copy of plain.exe, but packed.exe comes from a pack run of its own,
        // so this also requires two runs over the same folder to give the same bytes.
        EXPECT_TRUE(withoutSignature(signedImage, image.size()) == withoutSignature(image, image.size()))
            << "the signed image differs from the unsigned one outside the signature";
        // The signing tool writes the checksum of the signed file: it
        // covers the signature too.
        ProgramRun inspected = runPacker({"inspect", "--verify", path});
        EXPECT_EQ(inspected.exitCode, 0) << describeRun(inspected);
        std::string damaged = root + "/damaged.exe";
        // One bit is flipped in the middle of the certificate table: with offset 1000 and size
        // 200, in byte 1100. The stored checksum stays as it was, so inspect can only notice if
        // its sum includes the table.
        signedImage[securityDirectoryOffset(signedImage) + securityDirectorySize(signedImage) / 2] ^= 0x01;
        ASSERT_TRUE(writeFile(damaged, signedImage));
        inspected = runPacker({"inspect", "--verify", damaged});
        EXPECT_EQ(inspected.exitCode, 1) << describeRun(inspected);
        EXPECT_EQ(inspected.err.rfind(checksumProblem("inspect", damaged, signedImage), 0), 0u) << inspected.err;
        unlink(damaged.c_str());
    }
    // Names come sorted, each followed by a space in place of its newline, hence the space at the
    // end. damaged.exe is written outside out/ and does not show here.
    EXPECT_EQ(outFiles(), "later.exe packed.exe plain.exe ");
}

// Every way signing can fail ends with exit 1, one clear line, and no file
// under the output's name; an executable signed in place stays as it was.
TEST_F(Signing, AFailedSigningLeavesNoFileUnderTheOutputsName) {
    std::string plain = root + "/out/plain.exe";
    ASSERT_EQ(runPacker(packArguments(plain, {"--quiet"})).exitCode, 0);
    std::string image = readFile(plain);
    const std::string pfx = root + "/test.pfx";
    // The message is what follows "tarqen pack: " or "tarqen sign: ". It is compared as a prefix,
    // so a case may stop where a variable reason begins, as the time-stamp one does after the URL.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string message;
    };
    // The options are used unchanged by both pack and sign. Only the time-stamp case has a usable
    // certificate and password, so it fails later than the others, at a loopback port where no
    // server is expected.
    const std::vector<Case> cases = {
        {"wrong password", {"--sign-cert", pfx, "--sign-password-file", root + "/wrong"},
         "--sign-cert " + pfx + ": the password does not open it"},
        {"no PKCS#12", {"--sign-cert", root + "/cert.pem", "--sign-password-file", root + "/password"},
         "--sign-cert " + root + "/cert.pem: is not a PKCS#12 file that openssl can read"},
        {"password on the command line", {"--sign-cert", pfx, "--sign-password", "s3cret pass"},
         "the password is never taken from the command line; use --sign-password-file or --sign-password-env"},
        {"no password", {"--sign-cert", pfx},
         "--sign-cert " + pfx + ": needs its password from either --sign-password-file FILE or --sign-password-env NAME"},
        {"unset variable", {"--sign-cert", pfx, "--sign-password-env", "TARQEN_NO_SUCH_VARIABLE"},
         "--sign-password-env TARQEN_NO_SUCH_VARIABLE: the variable is not set"},
        {"unreachable time-stamp server",
         {"--sign-cert", pfx, "--sign-password-file", root + "/password", "--timestamp-url", "http://127.0.0.1:9/"},
         "no time stamp came back from any --timestamp-url, each asked 3 times (http://127.0.0.1:9/: "},
        {"missing certificate", {"--sign-cert", root + "/none.pfx", "--sign-password-file", root + "/password"},
         "--sign-cert " + root + "/none.pfx: no such file"},
    };
    // Each case takes three routes: pack, sign into another file, and sign in place. All cases
    // share one plain.exe, so it must come through each of them unchanged for the next to mean
    // anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string packed = root + "/out/Velmora.exe", copy = root + "/out/copy.exe";
        ProgramRun run = runPacker(packArguments(packed, c.options));
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err.rfind("tarqen pack: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");

        std::vector<std::string> sign = {"sign", plain, "--output", copy};
        sign.insert(sign.end(), c.options.begin(), c.options.end());
        run = runPacker(sign);
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err.rfind("tarqen sign: " + c.message, 0), 0u) << run.err;

        // Without --output the executable itself is the target, so a failure must leave its old
        // bytes in place.
        std::vector<std::string> inPlace = {"sign", plain};
        inPlace.insert(inPlace.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(runPacker(inPlace).exitCode, 1);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole executables.
        EXPECT_TRUE(readFile(plain) == image) << "the executable signed in place changed";
        EXPECT_EQ(outFiles(), "plain.exe ");
    }

    // Only tarqen's own executables are signed.
    std::string notepad = std::string(WINE_DLLS) + "/notepad.exe";
    // The certificate and password are valid here and in the next run, so the refusal can only be
    // about the image.
    ProgramRun foreign = runPacker({"sign", notepad, "--output", root + "/out/n.exe", "--sign-cert", pfx,
                                    "--sign-password-file", root + "/password"});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(foreign.err, "tarqen sign: " + notepad +
                               ": is a PE image, but not one of tarqen's executables (it has no .tarqen section)\n");
    EXPECT_EQ(outFiles(), "plain.exe ");

    // Nor a damaged one: the signature would come with a checksum of the
    // damaged bytes, and seal the damage.
    std::string damaged = image, damagedPath = root + "/damaged.exe";
    // A third of the way in lies past the headers, so the image still reads as one of tarqen's and
    // its stored checksum is untouched; only the sum over the bytes changes.
    damaged[damaged.size() / 3] ^= 0x01;
    ASSERT_TRUE(writeFile(damagedPath, damaged));
    ProgramRun refused = runPacker({"sign", damagedPath, "--output", root + "/out/d.exe", "--sign-cert", pfx,
                                    "--sign-password-file", root + "/password"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.rfind(checksumProblem("sign", damagedPath, damaged), 0), 0u) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(outFiles(), "plain.exe ");
}

}  // namespace
