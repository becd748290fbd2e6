#include "digest_record.h"

#include <errno.h>
#include <string.h>

#include <memory>

#include "file_io.h"
#include "pack_error.h"

namespace {

// Large reads: the files and the attached data are read at the disk's pace.
const size_t readChunk = 4u << 20;

std::string digestBytesOf(uint64_t digest) {
    unsigned char bytes[digestBytes];
    storeDigest(bytes, digest);
    return std::string(reinterpret_cast<const char*>(bytes), digestBytes);
}

}  // namespace

std::vector<uint64_t> contentDigestsOf(const std::vector<PackedFile>& files) {
    std::vector<uint64_t> digests;
    std::vector<char> buffer(readChunk);
    auto digest = std::make_unique<ContentDigest>();
    for (const PackedFile& file : files) {
        OwnedFile source = openForReading(file.path);
        if (!source) refuse(file.path + ": cannot be read: " + strerror(errno));
        beginContentDigest(*digest);
        uint64_t read = 0;
        for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), source.get())) > 0;) {
            addToContentDigest(*digest, buffer.data(), got);
            read += got;
        }
        if (ferror(source.get())) refuse(file.path + ": cannot be read: " + strerror(errno));
        if (read != file.size) refuse(file.path + ": changed its size while it was packed");
        digests.push_back(contentDigestValue(*digest));
    }
    return digests;
}

std::string finishDigestRecord(ContentDigest& dataDigest, const std::vector<uint64_t>& entryDigests) {
    std::string record(digestRecordMagic, digestRecordMagicBytes);
    for (uint64_t digest : entryDigests) record += digestBytesOf(digest);
    addToContentDigest(dataDigest, record.data(), record.size());
    record += digestBytesOf(contentDigestValue(dataDigest));
    record.append(digestRecordEndMagic, digestRecordMagicBytes);
    return record;
}

uint64_t appendDigestRecord(const std::string& path, const std::vector<uint64_t>& entryDigests) {
    auto dataDigest = std::make_unique<ContentDigest>();
    beginContentDigest(*dataDigest);
    {
        OwnedFile written = openForReading(path);
        if (!written) failInternally(path + ": cannot be read back: " + strerror(errno));
        std::vector<char> buffer(readChunk);
        for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), written.get())) > 0;) {
            addToContentDigest(*dataDigest, buffer.data(), got);
        }
        if (ferror(written.get())) failInternally(path + ": cannot be read back: " + strerror(errno));
    }
    std::string record = finishDigestRecord(*dataDigest, entryDigests);
    OwnedFile output = openForAppending(path);
    bool wrote = output && fwrite(record.data(), 1, record.size(), output.get()) == record.size();
    if (!wrote || !finishWriting(output)) failInternally(path + ": write failed: " + strerror(errno));
    return record.size();
}
