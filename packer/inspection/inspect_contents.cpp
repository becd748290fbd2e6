#include "inspect_contents.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "file_io.h"
#include "file_system.h"
#include "little_endian.h"
#include "pack_error.h"
#include "pe_image.h"
#include "sha256.h"
#include "temporary_file.h"
#include "text_encoding.h"

namespace {

// The version block's strings where the file is a PE32+ image that has one;
// an image of another kind (PE32, say) keeps them empty.
void readVersionStrings(const std::string& bytes, EntryContents& entry) {
    try {
        PeImage image = readPeImage(bytes, "");
        std::optional<VersionBlock> block = findVersionBlock(image);
        if (!block) return;
        entry.productVersion = block->productVersion;
        for (const auto& [key, value] : block->strings) {
            if (key == u"ProductName" && entry.productName.empty()) entry.productName = utf16ToUtf8(value);
            if (key == u"CompanyName" && entry.companyName.empty()) entry.companyName = utf16ToUtf8(value);
        }
    } catch (const PackError&) {
    }
}

std::string signerText(const SignatureState& state) {
    switch (state.kind) {
    case SignatureKind::unsigned_: return "unsigned";
    case SignatureKind::valid: return "signed by " + state.signer;
    case SignatureKind::unverified:
        return "signed by " + state.signer + " (its chain is not known here: " + state.reason + ")";
    case SignatureKind::broken: return "broken: " + state.reason;
    }
    return "unsigned";
}

nlohmann::json signatureJson(const SignatureState& state) {
    nlohmann::json signature = {{"state", signatureWord(state.kind)}};
    if (!state.signer.empty()) signature["signer"] = state.signer;
    if (!state.reason.empty()) signature["reason"] = state.reason;
    return signature;
}

nlohmann::json property(const std::string& name, const std::string& value) {
    return {{"name", name}, {"value", value}};
}

// A name-based UUID (version 5's layout) from the first bytes of a SHA-256.
std::string uuidOf(const std::string& sha256) {
    std::string u = sha256.substr(0, 32);
    u[12] = '5';
    u[16] = "89ab"[strtol(u.substr(16, 1).c_str(), nullptr, 16) & 3];
    return u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) + "-" + u.substr(20);
}

std::string slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Reads each entry as it is decoded: its SHA-256 piece by piece, and of a
// PE file its version block and signature. Only the bytes of a PE file are
// kept, one file at a time and at most peFileCapacity of them; a file is
// known to be no PE file once its first 64 KiB are in (the PE signature's
// offset lies there in every image that the system loads) and is then held
// no longer. Only a PE file that carries a certificate table goes to disk,
// for the signature tool, and is removed once read.
class ContentsReceiver : public EntryReceiver {
  public:
    ContentsReceiver(ExecutableContents& contents, const std::string& work) : contents_(contents), work_(work) {}

    void beginEntry(size_t) override {
        held_.clear();
        holding_ = true;
        tooLarge_ = false;
    }

    void addToEntry(const char* bytes, size_t size) override {
        sha256_.add(bytes, size);
        if (!holding_) return;
        if (held_.size() + size > peFileCapacity) {
            held_.clear();
            held_.shrink_to_fit();
            holding_ = false;
            tooLarge_ = true;
            return;
        }
        held_.append(bytes, size);
        if (held_.size() >= peHeadBytes && !peMachine(held_.substr(0, peHeadBytes))) {
            holding_ = false;
            held_.clear();
            held_.shrink_to_fit();
        }
    }

    void endEntry(size_t) override {
        EntryContents read;
        read.sha256 = sha256_.finishHex();
        read.pe = holding_ && peMachine(held_).has_value();
        if (read.pe) {
            readVersionStrings(held_, read);
            read.signature = signatureOfHeld();
        } else if (tooLarge_) {
            read.signature.reason = "not read: larger than " + std::to_string(peFileCapacity >> 20) + " MiB";
        }
        contents_.entries.push_back(std::move(read));
        held_.clear();
    }

  private:
    static constexpr size_t peHeadBytes = 64 * 1024;
    // The most bytes of one PE file held to read its version block and
    // signature: a bound on the memory and the temporary space whatever the
    // table declares.
    static constexpr size_t peFileCapacity = size_t(256) << 20;

    // Without a certificate table a file is unsigned, and the signature
    // tool is not started for it.
    SignatureState signatureOfHeld() {
        if (!hasCertificateTable(held_)) return {};
        std::string path = work_ + "/entry.bin";
        writeWholeFile(path, held_, 0600);
        SignatureState state = readSignature(path, work_);
        removeFile(path);
        return state;
    }

    ExecutableContents& contents_;
    std::string work_;
    Sha256Stream sha256_;
    std::string held_;
    bool holding_ = false, tooLarge_ = false;
};

}  // namespace

#ifndef TARQEN_VERSION
#error "TARQEN_VERSION is the project's version"
#endif

bool hasCertificateTable(const std::string& bytes) {
    try {
        PeImage image = readPeImage(bytes, "");
        const uint64_t certificateDirectory = 4;
        if (image.dataDirectoryCount <= certificateDirectory) return false;
        uint64_t entry = image.optionalHeaderOffset + 112 + 8 * certificateDirectory;
        if (entry + 8 > bytes.size()) return false;
        return readLittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + entry + 4, 4) != 0;
    } catch (const PackError&) {
        // A PE32 image, whose directories lie elsewhere, or damaged headers:
        // the signature tool decides.
        return true;
    }
}

ExecutableContents readExecutableContents(const InspectedExecutable& exe) {
    ExecutableContents contents;
    contents.sha256 = sha256Hex(exe.image.bytes);
    TemporaryDirectory scratch = TemporaryDirectory::forWork("tarqen-inspect", ": cannot be made");
    contents.signature = hasCertificateTable(exe.image.bytes) ? readSignature(exe.path, scratch.path()) : SignatureState{};
    ContentsReceiver receiver(contents, scratch.path());
    decodeInspectedStream(exe, &receiver);
    return contents;
}

void printEntrySignatures(const InspectedExecutable& exe, const ExecutableContents& contents) {
    size_t width = 8;
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        if (contents.entries[i].pe) width = std::max(width, exe.entries[i].utf8Name.size());
    }
    bool headed = false;
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        if (!contents.entries[i].pe) continue;
        if (!headed) printf("\n%-*s  signature\n", static_cast<int>(width), "PE file");
        headed = true;
        printf("%-*s  %s\n", static_cast<int>(width), exe.entries[i].utf8Name.c_str(),
               signerText(contents.entries[i].signature).c_str());
    }
}

void addEntryContents(nlohmann::json& files, const ExecutableContents& contents) {
    for (size_t i = 0; i < contents.entries.size(); ++i) {
        if (contents.entries[i].pe) files[i]["signature"] = signatureJson(contents.entries[i].signature);
    }
}

void checkEntrySignatures(const InspectedExecutable& exe, const ExecutableContents& contents) {
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        const SignatureState& state = contents.entries[i].signature;
        if (contents.entries[i].pe && state.kind == SignatureKind::broken) {
            refuse(exe.path + ": entry " + std::to_string(i + 1) + " (" + exe.entries[i].utf8Name +
                   "): its signature is broken: " + state.reason);
        }
    }
}

nlohmann::json billOfMaterials(const InspectedExecutable& exe, const ExecutableContents& contents) {
    auto hashes = [](const std::string& sha256) {
        return nlohmann::json::array({{{"alg", "SHA-256"}, {"content", sha256}}});
    };
    auto signatureProperties = [](nlohmann::json& properties, const SignatureState& state) {
        properties.push_back(property("tarqen:signature", signatureWord(state.kind)));
        if (!state.signer.empty()) properties.push_back(property("tarqen:signer", state.signer));
    };
    nlohmann::json subjectProperties = nlohmann::json::array(
        {property("tarqen:size", std::to_string(exe.image.bytes.size())), property("tarqen:mode", exe.mode)});
    signatureProperties(subjectProperties, contents.signature);
    size_t slash = lastPathSeparator(exe.path);
    nlohmann::json subject = {{"type", "application"},
                              {"bom-ref", "executable"},
                              {"name", exe.product},
                              {"version", exe.version},
                              {"description", exe.path.substr(slash == std::string::npos ? 0 : slash + 1)},
                              {"hashes", hashes(contents.sha256)},
                              {"properties", subjectProperties}};
    nlohmann::json components = nlohmann::json::array(), entryRefs = nlohmann::json::array();
    for (size_t i = 0; i < exe.entries.size(); ++i) {
        const EntryContents& entry = contents.entries[i];
        std::string ref = "entry-" + std::to_string(i + 1);
        nlohmann::json properties = nlohmann::json::array({property("tarqen:size", std::to_string(exe.entries[i].size))});
        nlohmann::json component = {{"type", "file"}, {"bom-ref", ref}, {"name", slashed(exe.entries[i].utf8Name)},
                                    {"hashes", hashes(entry.sha256)}};
        if (entry.pe) {
            if (!entry.productVersion.empty()) component["version"] = entry.productVersion;
            if (!entry.companyName.empty()) component["publisher"] = entry.companyName;
            if (!entry.productName.empty()) properties.push_back(property("tarqen:productName", entry.productName));
            signatureProperties(properties, entry.signature);
        }
        component["properties"] = properties;
        components.push_back(component);
        entryRefs.push_back(ref);
    }
    // What every image carries beside its files: the launcher's own code,
    // of the tarqen that made it, and the zstd that it decodes with.
    std::string madeBy = exe.tarqenVersion.empty() ? "unknown" : exe.tarqenVersion;
    nlohmann::json launcher = {{"type", "application"}, {"bom-ref", "launcher"}, {"name", "tarqen launcher"},
                               {"version", madeBy},
                               {"description", "the launcher code of the executable, which extracts and starts the files"}};
    nlohmann::json zstd = {{"type", "library"}, {"bom-ref", "zstd"}, {"name", "zstd"},
                           {"version", exe.zstdVersion.empty() ? "unknown" : exe.zstdVersion},
                           {"licenses", nlohmann::json::array({{{"expression", "BSD-3-Clause OR GPL-2.0-only"}}})},
                           {"description", "the decompression library linked into the launcher"}};
    components.insert(components.begin(), {launcher, zstd});
    entryRefs.insert(entryRefs.begin(), "launcher");
    nlohmann::json dependencies = nlohmann::json::array(
        {{{"ref", "executable"}, {"dependsOn", entryRefs}}, {{"ref", "launcher"}, {"dependsOn", {"zstd"}}}});
    return {{"bomFormat", "CycloneDX"},
            {"specVersion", "1.5"},
            {"serialNumber", "urn:uuid:" + uuidOf(contents.sha256)},
            {"version", 1},
            {"metadata",
             {{"tools",
               {{"components",
                 nlohmann::json::array({{{"type", "application"}, {"name", "tarqen"}, {"version", TARQEN_VERSION}}})}}},
              {"component", subject}}},
            {"components", components},
            {"dependencies", dependencies}};
}
