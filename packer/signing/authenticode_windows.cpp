// The signature of a PE file on Windows, read with the system's own
// CryptoAPI: the states and words of authenticode_osslsigncode.cpp, for
// the same files. The file's digest is computed here and compared with the
// one that the signature signed; the signature over it is checked by the
// system; the chain counts the signature's own certificates as known, as
// on POSIX, and the system's trusted roots beside them.
#include "authenticode.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <optional>
#include <vector>

#include "file_io.h"
#include "little_endian.h"
#include "pe_image.h"
#include "windows_digest.h"

namespace {

const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Where a signature lies in a PE file (PE32 or PE32+): the optional
// header's checksum and certificate-table entry, which the digest leaves
// out, and the table itself, whose entry gives a file offset.
struct CertificateTable {
    uint64_t checksumOffset = 0, entryOffset = 0;
    uint64_t offset = 0, size = 0;
};

std::optional<CertificateTable> certificateTableOf(const std::string& bytes) {
    if (!peMachine(bytes)) return std::nullopt;
    const unsigned char* file = reinterpret_cast<const unsigned char*>(bytes.data());
    uint64_t optionalHeader = readLittleEndian(file + 0x3C, 4) + 24;
    if (optionalHeader + 2 > bytes.size()) return std::nullopt;
    uint64_t magic = readLittleEndian(file + optionalHeader, 2);
    uint64_t directories = optionalHeader + (magic == 0x20B ? 112 : 96);
    if (magic != 0x20B && magic != 0x10B) return std::nullopt;
    if (directories + 5 * 8 > bytes.size() || readLittleEndian(file + directories - 4, 4) <= 4) return std::nullopt;
    CertificateTable table;
    table.checksumOffset = optionalHeader + 64;
    table.entryOffset = directories + 4 * 8;
    table.offset = readLittleEndian(file + table.entryOffset, 4);
    table.size = readLittleEndian(file + table.entryOffset + 4, 4);
    if (table.size == 0) return std::nullopt;
    return table;
}

// One DER element at pos: its tag, and where its content lies.
struct Element {
    unsigned char tag;
    size_t content, length, end;
};

bool readElement(const unsigned char* der, size_t size, size_t pos, Element& element) {
    if (pos + 2 > size) return false;
    element.tag = der[pos];
    size_t length = der[pos + 1], at = pos + 2;
    if (length & 0x80) {
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || at + count > size) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | der[at + i];
        at += count;
    }
    if (at + length > size) return false;
    element = Element{element.tag, at, length, at + length};
    return true;
}

// The digest that the signature signed and its algorithm, from the signed
// content (SpcIndirectDataContent: a SEQUENCE of the data's description
// and a DigestInfo), given with or without its explicit [0] wrapper.
bool signedDigestOf(const std::vector<unsigned char>& content, std::string& algorithm, std::string& digest) {
    const unsigned char* der = content.data();
    Element outer;
    if (!readElement(der, content.size(), 0, outer)) return false;
    if (outer.tag == 0xA0 && !readElement(der, content.size(), outer.content, outer)) return false;
    Element data, digestInfo, algorithmId, oid, value;
    if (outer.tag != 0x30 || !readElement(der, outer.end, outer.content, data) ||
        !readElement(der, outer.end, data.end, digestInfo) || digestInfo.tag != 0x30 ||
        !readElement(der, digestInfo.end, digestInfo.content, algorithmId) || algorithmId.tag != 0x30 ||
        !readElement(der, algorithmId.end, algorithmId.content, oid) || oid.tag != 0x06 ||
        !readElement(der, digestInfo.end, algorithmId.end, value) || value.tag != 0x04) {
        return false;
    }
    algorithm.assign(reinterpret_cast<const char*>(der + oid.content), oid.length);
    digest.assign(reinterpret_cast<const char*>(der + value.content), value.length);
    return true;
}

// The CNG name of a digest algorithm by its OID's encoded bytes.
const wchar_t* digestAlgorithmOf(const std::string& oid) {
    if (oid == std::string("\x2B\x0E\x03\x02\x1A", 5)) return BCRYPT_SHA1_ALGORITHM;
    if (oid == std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9)) return BCRYPT_SHA256_ALGORITHM;
    if (oid == std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9)) return BCRYPT_SHA384_ALGORITHM;
    if (oid == std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9)) return BCRYPT_SHA512_ALGORITHM;
    return nullptr;
}

// The file's Authenticode digest: every byte but the checksum, the
// certificate-table entry and the table itself.
bool fileDigestOf(const std::string& bytes, const CertificateTable& table, const wchar_t* algorithm,
                  std::string& digest) {
    if (table.offset + table.size > bytes.size() || table.offset < table.entryOffset + 8) return false;
    std::vector<DigestPiece> pieces;
    const uint64_t bounds[][2] = {{0, table.checksumOffset},
                                  {table.checksumOffset + 4, table.entryOffset},
                                  {table.entryOffset + 8, table.offset},
                                  {table.offset + table.size, bytes.size()}};
    for (const auto& bound : bounds) {
        if (bound[1] > bound[0]) pieces.push_back({bytes.data() + bound[0], static_cast<size_t>(bound[1] - bound[0])});
    }
    return cngDigest(algorithm, pieces, digest);
}

// A name as OpenSSL prints it on one line: "/C=DE/O=Maker/CN=Name", in the
// certificate's order.
std::string onelineName(const CERT_NAME_BLOB& name) {
    static const struct {
        const char* oid;
        const char* shortName;
    } names[] = {{"2.5.4.6", "C"},   {"2.5.4.8", "ST"},  {"2.5.4.7", "L"},      {"2.5.4.10", "O"},
                 {"2.5.4.11", "OU"}, {"2.5.4.3", "CN"},  {"2.5.4.5", "serialNumber"},
                 {"2.5.4.12", "title"}, {"2.5.4.9", "street"}, {"2.5.4.17", "postalCode"},
                 {"1.2.840.113549.1.9.1", "emailAddress"}, {"0.9.2342.19200300.100.1.25", "DC"}};
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(encoding, X509_NAME, name.pbData, name.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                             &size)) {
        return "";
    }
    std::string text;
    for (DWORD i = 0; i < info->cRDN; ++i) {
        for (DWORD j = 0; j < info->rgRDN[i].cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attribute = info->rgRDN[i].rgRDNAttr[j];
            std::string key = attribute.pszObjId;
            for (const auto& known : names) {
                if (key == known.oid) key = known.shortName;
            }
            wchar_t value[1024];
            DWORD units = CertRDNValueToStrW(attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value),
                                             value, sizeof value / sizeof value[0]);
            int bytes = WideCharToMultiByte(CP_UTF8, 0, value, units ? units - 1 : 0, nullptr, 0, nullptr, nullptr);
            std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
            if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, value, units - 1, utf8.data(), bytes, nullptr, nullptr);
            text += (j == 0 ? "/" : "+") + key + "=" + utf8;
        }
    }
    LocalFree(info);
    return text;
}

// Whether the signer's chain reaches a self-signed certificate among the
// signature's own or a root the system trusts.
bool chainIsKnown(HCERTSTORE signatureStore, PCCERT_CONTEXT signer) {
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    PCCERT_CONTEXT current = CertDuplicateCertificateContext(signer);
    bool known = false;
    // A chain longer than this is no chain that a signing tool writes.
    for (int depth = 0; depth < 16 && current && !known; ++depth) {
        const CERT_INFO* info = current->pCertInfo;
        if (CertCompareCertificateName(encoding, const_cast<CERT_NAME_BLOB*>(&info->Subject),
                                       const_cast<CERT_NAME_BLOB*>(&info->Issuer))) {
            known = true;
            break;
        }
        PCCERT_CONTEXT issuer = CertFindCertificateInStore(signatureStore, encoding, 0, CERT_FIND_SUBJECT_NAME,
                                                           &info->Issuer, nullptr);
        if (!issuer && roots) {
            issuer = CertFindCertificateInStore(roots, encoding, 0, CERT_FIND_SUBJECT_NAME, &info->Issuer, nullptr);
            known = issuer != nullptr;
        }
        CertFreeCertificateContext(current);
        current = issuer;
    }
    if (current) CertFreeCertificateContext(current);
    if (roots) CertCloseStore(roots, 0);
    return known;
}

SignatureState readEmbeddedSignature(const std::string& bytes, const CertificateTable& table) {
    SignatureState state;
    state.kind = SignatureKind::broken;
    state.reason = "its signature does not verify (the signature cannot be read)";
    // WIN_CERTIFICATE: length, revision, type (2: PKCS#7 signed data), then the signature.
    if (table.offset + table.size > bytes.size() || table.size < 8) return state;
    const unsigned char* entry = reinterpret_cast<const unsigned char*>(bytes.data()) + table.offset;
    uint64_t length = readLittleEndian(entry, 4);
    if (readLittleEndian(entry + 6, 2) != 2 || length < 8 || length > table.size) return state;
    HCRYPTMSG message = CryptMsgOpenToDecode(encoding, 0, 0, 0, nullptr, nullptr);
    if (!message) return state;
    if (!CryptMsgUpdate(message, entry + 8, static_cast<DWORD>(length - 8), TRUE)) {
        CryptMsgClose(message);
        return state;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, encoding, 0, 0, message);
    DWORD size = 0;
    std::vector<unsigned char> signerInfo, content;
    PCCERT_CONTEXT signer = nullptr;
    if (store && CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) {
        signerInfo.resize(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, signerInfo.data(), &size)) {
            signer = CertGetSubjectCertificateFromStore(store, encoding, reinterpret_cast<CERT_INFO*>(signerInfo.data()));
        }
    }
    if (signer) state.signer = onelineName(signer->pCertInfo->Subject);
    if (CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &size)) {
        content.resize(size);
        if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, content.data(), &size)) content.clear();
        content.resize(content.empty() ? 0 : size);
    }
    std::string algorithm, signedDigest, fileDigest;
    const wchar_t* digestAlgorithm = nullptr;
    if (signer && signedDigestOf(content, algorithm, signedDigest) &&
        (digestAlgorithm = digestAlgorithmOf(algorithm)) && fileDigestOf(bytes, table, digestAlgorithm, fileDigest)) {
        if (fileDigest != signedDigest) {
            // Named without its signer, as on POSIX: what signed other bytes says nothing of these.
            state.signer.clear();
            state.reason = "its content does not match its signature";
        } else if (!CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo)) {
            state.reason = "its signature does not verify (the signer's signature over it does not match)";
        } else if (chainIsKnown(store, signer)) {
            state.kind = SignatureKind::valid;
            state.reason.clear();
        } else {
            state.kind = SignatureKind::unverified;
            state.reason = "unable to get local issuer certificate";
        }
    }
    if (signer) CertFreeCertificateContext(signer);
    if (store) CertCloseStore(store, 0);
    CryptMsgClose(message);
    return state;
}

}  // namespace

// Signing is refused in this build (signing_windows.cpp): no caller asks.
std::string certificatesOfSignature(const std::string&, const std::string&) { return ""; }

SignatureState readSignature(const std::string& path, const std::string&) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) return SignatureState{};
    std::optional<CertificateTable> table = certificateTableOf(*bytes);
    if (!table) return SignatureState{};
    return readEmbeddedSignature(*bytes, *table);
}
