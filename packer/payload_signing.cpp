#include "payload_signing.h"

#include <sys/stat.h>

#include "authenticode.h"
#include "pack_error.h"

size_t signPayloadFiles(std::vector<PackedFile>& files, const PreparedSigning& signing, const std::string& workDir) {
    std::vector<size_t> unsignedFiles;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!isPeFile(files[i].path)) continue;
        SignatureState state = readSignature(files[i].path, workDir);
        if (state.kind == SignatureKind::broken) {
            refuse(files[i].path + ": carries a broken signature: " + state.reason +
                   "; --sign-payload signs only unsigned files (replace it with its maker's signed copy)");
        }
        if (state.kind == SignatureKind::unsigned_) unsignedFiles.push_back(i);
    }
    std::string copies = workDir + "/signed_payload";
    if (!unsignedFiles.empty() && mkdir(copies.c_str(), 0700) != 0) failInternally(copies + ": cannot be made");
    for (size_t i : unsignedFiles) {
        PackedFile& file = files[i];
        std::string copy = copies + "/" + std::to_string(i) + ".pe";
        signImage(signing, file.path, copy, workDir, file.path);
        struct stat info;
        if (stat(copy.c_str(), &info) != 0) failInternally(copy + ": the signed copy is missing");
        file.path = copy;
        file.size = static_cast<uint64_t>(info.st_size);
    }
    return unsignedFiles.size();
}
