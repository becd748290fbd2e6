#include "inspect_contents.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "file_io.h"
#include "file_system.h"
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

}  // namespace

ExecutableContents readExecutableContents(const InspectedExecutable& exe) {
    ExecutableContents contents;
    contents.sha256 = sha256Hex(exe.image.bytes);
    TemporaryDirectory scratch = TemporaryDirectory::forWork("tarqen-inspect", ": cannot be made");
    std::string files = scratch.path() + "/files", work = scratch.path() + "/work";
    if (!makeDirectory(files, true) || !makeDirectory(work, true)) failInternally(scratch.path() + ": cannot be used");
    contents.signature = readSignature(exe.path, work);
    decodeInspectedStream(exe, files);
    for (const InspectedEntry& entry : exe.entries) {
        EntryContents read;
        std::string path = files + "/" + slashed(entry.utf8Name);
        std::string bytes = readWholeFile(path).value_or("");
        read.sha256 = sha256Hex(bytes);
        read.pe = peMachine(bytes).has_value();
        if (read.pe) {
            readVersionStrings(bytes, read);
            read.signature = readSignature(path, work);
        }
        contents.entries.push_back(std::move(read));
    }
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
    return {{"bomFormat", "CycloneDX"},
            {"specVersion", "1.5"},
            {"serialNumber", "urn:uuid:" + uuidOf(contents.sha256)},
            {"version", 1},
            {"metadata",
             {{"tools", {{"components", nlohmann::json::array({{{"type", "application"}, {"name", "tarqen"}}})}}},
              {"component", subject}}},
            {"components", components},
            {"dependencies", nlohmann::json::array({{{"ref", "executable"}, {"dependsOn", entryRefs}}})}};
}
