// What inspect tells about the files inside an executable beyond its table:
// each entry's SHA-256, and for a PE file (by content) its version block
// and its Authenticode signature; listed, checked by --verify, and written
// as a CycloneDX 1.5 bill of materials by --sbom.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "authenticode.h"
#include "inspect_reader.h"

struct EntryContents {
    std::string sha256;  // hex of the decoded content
    bool pe = false;
    // From a PE file's version block; empty where it has none.
    std::string productName, productVersion, companyName;
    SignatureState signature;
};

struct ExecutableContents {
    std::string sha256;           // of the executable file itself
    SignatureState signature;     // the executable's own
    std::vector<EntryContents> entries;  // in table order
};

// Decodes every entry, as --verify does (refusing, exit 1, what does not
// decode), and reads what it holds while it decodes: memory and temporary
// space stay bounded whatever sizes the table declares. The signature tool
// runs only for a PE file that carries a certificate table.
ExecutableContents readExecutableContents(const InspectedExecutable& exe);

// Whether the PE file's certificate table (its signature) is present; true
// where the headers cannot tell, so that the signature tool decides.
bool hasCertificateTable(const std::string& bytes);

// The listing's section of the PE entries: name, and whether and by whom
// each is signed. Nothing when the executable holds no PE file.
void printEntrySignatures(const InspectedExecutable& exe, const ExecutableContents& contents);

// The same into the JSON's files: "signature" (state, signer, reason) for
// each PE file.
void addEntryContents(nlohmann::json& files, const ExecutableContents& contents);

// Refuses (exit 1), naming the entry, the first PE file whose signature is
// broken: its content or its signature no longer matches.
void checkEntrySignatures(const InspectedExecutable& exe, const ExecutableContents& contents);

// The CycloneDX 1.5 document: the executable as the subject of the bill,
// made with this tarqen (the tool, with its version); the launcher's code
// (of the tarqen that made the image) and the zstd it carries as
// components; every entry as a file component (path, size, SHA-256;
// version block and signature state for PE files). Its serial number is made from the
// executable's SHA-256, so the same file always gives the same document.
nlohmann::json billOfMaterials(const InspectedExecutable& exe, const ExecutableContents& contents);
