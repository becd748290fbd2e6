// Signing as a release pipeline does it: a key generated on a PKCS#11 token
// in software (a token directory of the test's own), time stamps from a
// server on loopback and from dead ones, the PE files inside signed into
// the packed copy, their signatures listed and checked by inspect, and the
// bill of materials validated against the CycloneDX 1.5 schema by the
// CycloneDX project's own library.
#include <zstd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "host_run.h"

namespace {

const std::string softhsmModule = "/usr/lib/softhsm/libsofthsm2.so";
const std::string wineDlls = WINE_DLLS;
const std::string examples = std::string(TARQEN_SOURCE_DIR) + "/out/windows/examples/app";
const std::string tool = std::string(TARQEN_SOURCE_DIR) + "/out/windows/examples/tool/velmora_tool.exe";

std::string sha256(const std::string& path) {
    std::string line = runProgram({"sha256sum", path}).out;
    return line.substr(0, line.find(' '));
}

// Every file below a folder with its digest, for "the folder is unchanged".
std::string treeDigest(const std::string& dir) {
    return runProgram({"sh", "-c", "cd '" + dir + "' && find . -type f | sort | xargs sha256sum"}).out;
}

class TokenSigning : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTemporaryDirectory("token_signing_test");
        ASSERT_FALSE(root.empty());
        mkdir((root + "/tokens").c_str(), 0700);
        mkdir((root + "/out").c_str(), 0755);
        conf = root + "/softhsm2.conf";
        ASSERT_TRUE(writeFile(conf, "directories.tokendir = " + root + "/tokens\nobjectstore.backend = file\n"
                                    "log.level = ERROR\n"));
        environment = {"SOFTHSM2_CONF=" + conf};
        ASSERT_TRUE(writeFile(root + "/pin", "2468\n"));
        ASSERT_TRUE(writeFile(root + "/wrong_pin", "1111\n"));
        // The token, a key pair generated on it, a self-signed certificate
        // of that key, and the certificate stored on the token beside it.
        run({"softhsm2-util", "--init-token", "--free", "--label", "release", "--pin", "2468", "--so-pin", "97531"});
        run({"pkcs11-tool", "--module", softhsmModule, "--token-label", "release", "--login", "--pin", "2468",
             "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label", "signer"});
        run({"openssl", "req", "-x509", "-engine", "pkcs11", "-keyform", "engine", "-key",
             "pkcs11:token=release;object=signer;type=private;pin-value=2468", "-subj", "/CN=Velmora Release",
             "-days", "30", "-out", root + "/chain.pem"});
        run({"openssl", "x509", "-in", root + "/chain.pem", "-outform", "DER", "-out", root + "/chain.der"});
        run({"pkcs11-tool", "--module", softhsmModule, "--token-label", "release", "--login", "--pin", "2468",
             "--write-object", root + "/chain.der", "--type", "cert", "--id", "01", "--label", "signer"});
        app = root + "/app";
        ASSERT_EQ(runProgram({"cp", "-r", examples, app}).exitCode, 0) << "the examples are built by ./tarqen setup";
    }
    void TearDown() override {
        if (timestampServer > 0) {
            kill(timestampServer, SIGTERM);
            waitpid(timestampServer, nullptr, 0);
        }
        removeTree(root);
    }

    void run(const std::vector<std::string>& arguments) {
        ProgramRun made = runProgram(arguments, ".", environment);
        ASSERT_EQ(made.exitCode, 0) << arguments[0] << "\n" << describeRun(made);
    }

    std::vector<std::string> tokenKey(bool certificateFile = true) {
        std::vector<std::string> options = {"--sign-pkcs11-module", softhsmModule, "--sign-key",
                                            "pkcs11:token=release;object=signer;type=private", "--sign-pin-file",
                                            root + "/pin"};
        if (certificateFile) options.insert(options.end(), {"--sign-cert-file", root + "/chain.pem"});
        return options;
    }

    ProgramRun pack(const std::string& output, const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"--entry", "gui.dll", "--product", "Velmora", "--version", "1.2.27",
                                              "--level", "3", "--output", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(app);
        return runPacker(arguments, ".", environment);
    }

    ProgramRun verify(const std::string& exe, const std::string& extra = "") {
        std::vector<std::string> arguments = {"osslsigncode", "verify", "-CAfile", root + "/chain.pem", "-in", exe};
        if (!extra.empty()) arguments.insert(arguments.end(), {"-TSA-CAfile", extra});
        return runProgram(arguments);
    }

    // A time-stamp server of the test's own: openssl ts behind
    // timestamp_server.py, on a free loopback port. Returns its URL.
    std::string startTimestampServer() {
        std::string tsa = root + "/tsa";
        mkdir(tsa.c_str(), 0700);
        EXPECT_TRUE(writeFile(tsa + "/tsa.cnf",
                              "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\nserial = ./serial\n"
                              "crypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                              "digests = sha256, sha384, sha512\naccuracy = secs:1\nordering = yes\ntsa_name = no\n"
                              "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n"
                              "[ req ]\ndistinguished_name = dn\n[ dn ]\n"
                              "[ v3_tsa ]\nbasicConstraints = critical,CA:false\n"
                              "extendedKeyUsage = critical,timeStamping\nkeyUsage = critical,digitalSignature\n"));
        EXPECT_TRUE(writeFile(tsa + "/serial", "01\n"));
        ProgramRun made = runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      tsa + "/tsa_key.pem", "-out", tsa + "/tsa_cert.pem", "-days", "30", "-subj",
                                      "/CN=Velmora test TSA", "-config", tsa + "/tsa.cnf", "-extensions", "v3_tsa"});
        EXPECT_EQ(made.exitCode, 0) << describeRun(made);
        std::string portFile = tsa + "/port";
        timestampServer = fork();
        if (timestampServer == 0) {
            execlp("python3", "python3", TARQEN_SOURCE_DIR "/tests/host/timestamp_server.py", tsa.c_str(),
                   portFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The server writes its port once it listens; it does within a
        // second, and a broken one within the bound ends the wait.
        for (int waited = 0; !exists(portFile) && waited < 300; ++waited) usleep(100 * 1000);
        EXPECT_TRUE(exists(portFile)) << "the time-stamp server did not start";
        return "http://127.0.0.1:" + readFile(portFile) + "/";
    }

    // Nothing but the expected files in out/: no temporary left behind.
    std::string outFiles() { return runProgram({"sh", "-c", "ls -A '" + root + "/out' | tr '\\n' ' '"}).out; }

    std::string root, conf, app;
    std::vector<std::string> environment;
    pid_t timestampServer = 0;
};

TEST_F(TokenSigning, SignsWithAKeyOnTheTokenReproduciblyAndTheResultVerifies) {
    std::string first = root + "/out/first.exe", second = root + "/out/second.exe", later = root + "/out/later.exe";
    ProgramRun packed = pack(first, tokenKey());
    ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
    EXPECT_NE(packed.out.find(" s, signed, without a time stamp\n"), std::string::npos) << packed.out;
    EXPECT_EQ(packed.out.find("2468"), std::string::npos);
    EXPECT_EQ(packed.err, "");
    ProgramRun verified = verify(first);
    EXPECT_EQ(verified.exitCode, 0) << describeRun(verified);
    EXPECT_NE(verified.out.find("Subject: /CN=Velmora Release"), std::string::npos) << verified.out;

    // The same folder, options and key give the same bytes: the signing
    // time is the certificate's, and the signature scheme has no chance in it.
    ASSERT_EQ(pack(second, tokenKey()).exitCode, 0);
    EXPECT_TRUE(readFile(first) == readFile(second)) << "two signed packs differ";
    // SOURCE_DATE_EPOCH fixes another signing time, the same in every run.
    environment.push_back("SOURCE_DATE_EPOCH=1767225600");
    ASSERT_EQ(pack(second, tokenKey()).exitCode, 0);
    EXPECT_FALSE(readFile(first) == readFile(second));
    std::string epoch = readFile(second);
    ASSERT_EQ(pack(second, tokenKey()).exitCode, 0);
    EXPECT_TRUE(readFile(second) == epoch);
    environment.pop_back();

    // Signed afterwards with the certificate from the token and the PIN
    // from the environment.
    ASSERT_EQ(pack(later, {"--quiet"}).exitCode, 0);
    std::vector<std::string> sign = {"sign", later, "--sign-pkcs11-module", softhsmModule, "--sign-key",
                                     "pkcs11:token=release;object=signer;type=private", "--sign-pin-env",
                                     "TARQEN_TEST_PIN"};
    std::vector<std::string> withPin = environment;
    withPin.push_back("TARQEN_TEST_PIN=2468");
    ProgramRun signedLater = runPacker(sign, ".", withPin);
    ASSERT_EQ(signedLater.exitCode, 0) << describeRun(signedLater);
    EXPECT_EQ(signedLater.out, later + ": signed, without a time stamp\n");
    EXPECT_EQ(verify(later).exitCode, 0);
    // The token's certificate, read from a first signature, fixes the
    // signing time too: the same image signed again gives the same bytes.
    std::string again = root + "/out/again.exe";
    ASSERT_EQ(pack(again, {"--quiet"}).exitCode, 0);
    sign[1] = again;
    ASSERT_EQ(runPacker(sign, ".", withPin).exitCode, 0);
    EXPECT_TRUE(readFile(again) == readFile(later)) << "the token's certificate did not fix the signing time";
    unlink(again.c_str());
    ProgramRun inspected = runPacker({"inspect", "--verify", later});
    EXPECT_EQ(inspected.exitCode, 0) << describeRun(inspected);
    EXPECT_EQ(outFiles(), "first.exe later.exe second.exe ");
}

// Every way a token signing can fail: exit 1, one line naming what is
// missing, and no file under the output's name.
TEST_F(TokenSigning, AFailedTokenSigningNamesWhatIsMissingAndLeavesNoOutput) {
    std::string plain = root + "/plain.exe";
    ASSERT_EQ(pack(plain, {"--quiet"}).exitCode, 0);
    std::string image = readFile(plain);
    const std::string key = "pkcs11:token=release;object=signer;type=private";
    const std::string missingKey = "pkcs11:token=release;object=nobody;type=private";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"wrong PIN",
         {"--sign-pkcs11-module", softhsmModule, "--sign-key", key, "--sign-pin-file", root + "/wrong_pin",
          "--sign-cert-file", root + "/chain.pem"},
         "--sign-key " + key + ": the PIN does not log in to its token"},
        {"missing key",
         {"--sign-pkcs11-module", softhsmModule, "--sign-key", missingKey, "--sign-pin-file", root + "/pin",
          "--sign-cert-file", root + "/chain.pem"},
         "--sign-key " + missingKey + ": no such key on the token of " + softhsmModule},
        {"missing module",
         {"--sign-pkcs11-module", root + "/none.so", "--sign-key", key, "--sign-pin-file", root + "/pin"},
         "--sign-pkcs11-module " + root + "/none.so: no such file"},
        {"no module at all", {"--sign-pkcs11-module", root + "/pin", "--sign-key", key, "--sign-pin-file", root + "/pin"},
         "--sign-pkcs11-module " + root + "/pin: cannot be loaded as a PKCS#11 module ("},
        {"no key", {"--sign-pkcs11-module", softhsmModule, "--sign-pin-file", root + "/pin"},
         "--sign-pkcs11-module " + softhsmModule + ": needs --sign-key URI, the PKCS#11 URI of the key"},
        {"PIN on the command line", {"--sign-pkcs11-module", softhsmModule, "--sign-key", key, "--sign-pin", "2468"},
         "the PIN is never taken from the command line; use --sign-pin-file or --sign-pin-env"},
        {"PIN in the URI", {"--sign-pkcs11-module", softhsmModule, "--sign-key", key + ";pin-value=2468"},
         "--sign-key: the URI carries a PIN; the PIN is never taken from the command line, use --sign-pin-file or "
         "--sign-pin-env"},
        {"certificate that is none",
         {"--sign-pkcs11-module", softhsmModule, "--sign-key", key, "--sign-pin-file", root + "/pin",
          "--sign-cert-file", root + "/pin"},
         "--sign-cert-file " + root + "/pin: is no certificate in PEM or DER"},
        {"two keys",
         {"--sign-pkcs11-module", softhsmModule, "--sign-key", key, "--sign-cert", root + "/chain.pem"},
         "--sign-cert and --sign-pkcs11-module exclude each other: one key signs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run = pack(root + "/out/Velmora.exe", c.options);
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err.rfind("tarqen pack: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find("2468"), std::string::npos) << "the PIN was shown";
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(outFiles(), "");

        // The sign command, into another file and in place.
        std::vector<std::string> sign = {"sign", plain, "--output", root + "/out/copy.exe"};
        sign.insert(sign.end(), c.options.begin(), c.options.end());
        run = runPacker(sign, ".", environment);
        EXPECT_EQ(run.exitCode, 1) << describeRun(run);
        EXPECT_EQ(run.err.rfind("tarqen sign: " + c.message, 0), 0u) << run.err;
        sign.erase(sign.begin() + 2, sign.begin() + 4);
        EXPECT_EQ(runPacker(sign, ".", environment).exitCode, 1);
        EXPECT_TRUE(readFile(plain) == image) << "the executable signed in place changed";
        EXPECT_EQ(outFiles(), "");
    }
}

// The servers are tried in order, each a bounded number of times: a dead
// one first, then one that answers; a pack whose every server fails leaves
// nothing.
TEST_F(TokenSigning, TimeStampsComeFromTheFirstServerThatAnswers) {
    std::string url = startTimestampServer(), dead = "http://127.0.0.1:9/", deadToo = "http://127.0.0.1:1/";
    std::string stamped = root + "/out/stamped.exe";
    std::vector<std::string> options = tokenKey();
    options.insert(options.end(), {"--timestamp-url", dead, "--timestamp-url", url});
    ProgramRun packed = pack(stamped, options);
    ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
    EXPECT_NE(packed.out.find(" s, signed, time-stamped by " + url + "\n"), std::string::npos) << packed.out;
    ProgramRun verified = verify(stamped, root + "/tsa/tsa_cert.pem");
    EXPECT_EQ(verified.exitCode, 0) << describeRun(verified);
    EXPECT_NE(verified.out.find("Timestamp Server Signature verification: ok"), std::string::npos) << verified.out;

    options = tokenKey();
    options.insert(options.end(), {"--timestamp-url", dead, "--timestamp-url", deadToo, "--sign-payload"});
    ProgramRun failed = pack(root + "/out/Velmora.exe", options);
    EXPECT_EQ(failed.exitCode, 1) << describeRun(failed);
    EXPECT_EQ(failed.err.rfind("tarqen pack: no time stamp came back from any --timestamp-url, each asked 3 times (" +
                                   dead + ": ",
                               0),
              0u)
        << failed.err;
    EXPECT_NE(failed.err.find("; " + deadToo + ": "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("); nothing was written\n"), std::string::npos) << failed.err;
    EXPECT_EQ(outFiles(), "stamped.exe ");
}

// --sign-payload signs the unsigned PE files of the folder, found by
// content, into the packed copy; a maker's signature stays byte for byte, a
// broken one is refused; inspect lists and checks them, and the bill of
// materials lists them with the hashes of what --extract writes.
TEST_F(TokenSigning, SignsThePayloadIntoThePackedCopyAndListsIt) {
    // A DLL under a name that says nothing, one signed by its maker, and a
    // text file that only looks like a DLL by its name.
    ASSERT_TRUE(writeFile(app + "/plugin.bin", readFile(wineDlls + "/version.dll")));
    ASSERT_TRUE(writeFile(app + "/notes.dll", "not a PE file\n"));
    ASSERT_EQ(runProgram({"cp", tool, app + "/velmora_tool.exe"}).exitCode, 0);
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root + "/maker.key", "-out",
         root + "/maker.pem", "-days", "30", "-subj", "/CN=Maker Ltd"});
    run({"osslsigncode", "sign", "-certs", root + "/maker.pem", "-key", root + "/maker.key", "-h", "sha256", "-in",
         wineDlls + "/msvcrt.dll", "-out", app + "/maker.dll"});
    // A maker whose certificate comes from a root that this machine does
    // not know, as most makers' roots are to Linux: the content matches,
    // the chain cannot be built here, and the file stays as it is.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root + "/root.key", "-out",
         root + "/root.pem", "-days", "30", "-subj", "/CN=Vendor Root", "-addext", "basicConstraints=critical,CA:true",
         "-addext", "keyUsage=critical,keyCertSign"});
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", root + "/vendor.key", "-out",
         root + "/vendor.csr", "-subj", "/CN=Vendor Code Signing"});
    run({"openssl", "x509", "-req", "-in", root + "/vendor.csr", "-CA", root + "/root.pem", "-CAkey",
         root + "/root.key", "-CAcreateserial", "-days", "30", "-out", root + "/vendor.pem"});
    run({"osslsigncode", "sign", "-certs", root + "/vendor.pem", "-key", root + "/vendor.key", "-h", "sha256", "-in",
         wineDlls + "/ucrtbase.dll", "-out", app + "/vendor.dll"});
    std::string before = treeDigest(app), makers = readFile(app + "/maker.dll");
    std::string vendors = readFile(app + "/vendor.dll");

    std::string exe = root + "/out/Velmora.exe";
    std::vector<std::string> options = tokenKey();
    options.push_back("--sign-payload");
    ProgramRun packed = pack(exe, options);
    ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
    EXPECT_NE(packed.out.find(", signed, without a time stamp; 4 PE files inside signed\n"), std::string::npos)
        << packed.out;
    EXPECT_EQ(treeDigest(app), before) << "the folder was changed";
    EXPECT_EQ(verify(exe).exitCode, 0);

    ProgramRun listed = runPacker({"inspect", "--files", exe});
    ASSERT_EQ(listed.exitCode, 0) << describeRun(listed);
    std::string table = listed.out.substr(listed.out.find("\nPE file "));
    EXPECT_EQ(table,
              "\nPE file           signature\n"
              "gui.dll           signed by /CN=Velmora Release\n"
              "maker.dll         signed by /CN=Maker Ltd\n"
              "plugin.bin        signed by /CN=Velmora Release\n"
              "velmora_core.dll  signed by /CN=Velmora Release\n"
              "velmora_tool.exe  signed by /CN=Velmora Release\n"
              "vendor.dll        signed by /CN=Vendor Code Signing (its chain is not known here: unable to get "
              "local issuer certificate)\n");
    ProgramRun checked = runPacker({"inspect", "--verify", exe});
    EXPECT_EQ(checked.exitCode, 0) << describeRun(checked);
    // Signed outside and inside, it still starts: the application DLL,
    // signed in the packed copy, is loaded and runs to its exit code.
    ProgramRun started = runProgram({TARQEN_SOURCE_DIR "/cmake/wine-exec", exe, "--exit", "3"});
    EXPECT_EQ(started.exitCode, 3) << describeRun(started);
    EXPECT_NE(started.out.find("\\AppData\\Local\\Velmora\\run_"), std::string::npos) << started.out;

    std::string extracted = root + "/extracted";
    ASSERT_EQ(runPacker({"inspect", "--extract", extracted, exe}).exitCode, 0);
    EXPECT_TRUE(readFile(extracted + "/maker.dll") == makers) << "the maker's signed file was changed";
    EXPECT_TRUE(readFile(extracted + "/vendor.dll") == vendors) << "the vendor's signed file was changed";
    ProgramRun signedCopy = verify(extracted + "/plugin.bin");
    EXPECT_EQ(signedCopy.exitCode, 0) << describeRun(signedCopy);

    // The bill of materials: valid CycloneDX 1.5, the hashes of the files
    // that --extract wrote, the version block of a PE file.
    ProgramRun sbom = runPacker({"inspect", "--sbom", exe});
    ASSERT_EQ(sbom.exitCode, 0) << describeRun(sbom);
    ASSERT_TRUE(writeFile(root + "/bom.json", sbom.out));
    ProgramRun valid = runProgram({"node", TARQEN_SOURCE_DIR "/tests/host/sbom_schema/validate.js",
                                   SBOM_SCHEMA_MODULES, root + "/bom.json"});
    EXPECT_EQ(valid.exitCode, 0) << describeRun(valid) << "(./tarqen test installs the validator)";
    EXPECT_EQ(valid.out, "valid\n");
    nlohmann::json bom = nlohmann::json::parse(sbom.out);
    EXPECT_EQ(bom["specVersion"], "1.5");
    EXPECT_EQ(bom["metadata"]["component"]["name"], "Velmora");
    EXPECT_EQ(bom["metadata"]["component"]["hashes"][0]["content"], sha256(exe));
    // The tool with its version; the launcher's code and its zstd, which
    // every image carries beside its files, come first.
    EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["name"], "tarqen");
    EXPECT_EQ(bom["metadata"]["tools"]["components"][0]["version"], TARQEN_VERSION);
    ASSERT_GE(bom["components"].size(), 2u);
    EXPECT_EQ(bom["components"][0]["name"], "tarqen launcher");
    EXPECT_EQ(bom["components"][0]["version"], TARQEN_VERSION);
    EXPECT_EQ(bom["components"][1]["name"], "zstd");
    EXPECT_EQ(bom["components"][1]["version"], ZSTD_VERSION_STRING);
    EXPECT_NE(bom["dependencies"].dump().find(R"({"dependsOn":["zstd"],"ref":"launcher"})"), std::string::npos)
        << bom["dependencies"].dump();
    std::vector<std::string> names;
    for (const nlohmann::json& component : bom["components"]) {
        if (component["type"] != "file") continue;
        std::string name = component["name"];
        names.push_back(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(component["type"], "file");
        EXPECT_EQ(component["hashes"][0]["alg"], "SHA-256");
        EXPECT_EQ(component["hashes"][0]["content"], sha256(extracted + "/" + name));
        std::map<std::string, std::string> properties;
        for (const nlohmann::json& p : component["properties"]) properties[p["name"]] = p["value"];
        EXPECT_EQ(properties["tarqen:size"], std::to_string(readFile(extracted + "/" + name).size()));
        if (name == "notes.dll") EXPECT_EQ(properties.count("tarqen:signature"), 0u);
        if (name == "maker.dll") EXPECT_EQ(properties["tarqen:signer"], "/CN=Maker Ltd");
        if (name == "vendor.dll") EXPECT_EQ(properties["tarqen:signature"], "unverified");
        if (name == "gui.dll") EXPECT_EQ(properties["tarqen:signature"], "signed");
        if (name == "velmora_tool.exe") {
            EXPECT_EQ(properties["tarqen:signature"], "signed");
            EXPECT_EQ(properties["tarqen:signer"], "/CN=Velmora Release");
            EXPECT_EQ(properties["tarqen:productName"], "VelmoraTool");
            EXPECT_EQ(component["version"], "1.2.27.0");
            EXPECT_EQ(component["publisher"], "Velmora Software");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"gui.dll", "data/greeting.txt", "data/palettes/default.txt",
                                                "maker.dll", "notes.dll", "plugin.bin", "velmora_core.dll",
                                                "velmora_tool.exe", "vendor.dll"}));

    // A file whose content no longer matches its signature, or whose
    // signature no longer matches its signed attributes, is refused, named;
    // packed without --sign-payload, inspect --verify names it.
    unlink((app + "/vendor.dll").c_str());
    std::string tamperedSignature = makers;
    tamperedSignature[tamperedSignature.size() - 40] ^= 0x01;
    ASSERT_TRUE(writeFile(app + "/maker.dll", tamperedSignature));
    ProgramRun refused = pack(root + "/out/Broken.exe", options);
    EXPECT_EQ(refused.exitCode, 1) << describeRun(refused);
    EXPECT_EQ(refused.err.rfind("tarqen pack: " + app + "/maker.dll: carries a broken signature: its signature does "
                                "not verify (", 0), 0u) << refused.err;
    std::string broken = makers;
    broken[0x400] ^= 0x01;
    ASSERT_TRUE(writeFile(app + "/maker.dll", broken));
    refused = pack(root + "/out/Broken.exe", options);
    EXPECT_EQ(refused.exitCode, 1) << describeRun(refused);
    EXPECT_EQ(refused.err, "tarqen pack: " + app + "/maker.dll: carries a broken signature: its content does not "
                           "match its signature; --sign-payload signs only unsigned files (replace it with its "
                           "maker's signed copy)\n");
    EXPECT_EQ(outFiles(), "Velmora.exe ");
    ASSERT_EQ(pack(root + "/out/Broken.exe", {"--quiet"}).exitCode, 0);
    ProgramRun damaged = runPacker({"inspect", "--verify", root + "/out/Broken.exe"});
    EXPECT_EQ(damaged.exitCode, 1) << describeRun(damaged);
    EXPECT_EQ(damaged.err, "tarqen inspect: " + root + "/out/Broken.exe: entry 4 (maker.dll): its signature is broken: "
                           "its content does not match its signature\n");
}

}  // namespace
