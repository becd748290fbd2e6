/*
 * Works in two passes joined by a list of indexes: the first sorts the files by the state of their
 * signature, the second hands the unsigned ones to signImage and points their entries at the
 * copies.
 */
#include "payload_signing.h"

#include "authenticode.h"
#include "file_system.h"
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
    if (!unsignedFiles.empty() && !makeDirectory(copies, true)) failInternally(copies + ": cannot be made");
    for (size_t i : unsignedFiles) {
        PackedFile& file = files[i];
        // The index keeps files of the same name from different folders apart: entry 7 becomes
        // signed_payload/7.pe.
        std::string copy = copies + "/" + std::to_string(i) + ".pe";
        signImage(signing, file.path, copy, workDir, file.path);
        PathInfo info = pathInfo(copy);
        if (info.kind == PathKind::missing || info.kind == PathKind::unreadable) {
            failInternally(copy + ": the signed copy is missing");
        }
        // A signature adds bytes to the file, so the size has to follow the path to the copy.
        file.path = copy;
        file.size = info.size;
    }
    return unsignedFiles.size();
}
