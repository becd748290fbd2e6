// ./tarqen inspect: what a built executable carries (read by
// inspect_reader.h), printed as text or JSON, verified or extracted.
#pragma once

#include <string>

struct InspectOptions {
    std::string executable;
    std::string extractDir;  // empty: no extraction
    bool files = false;  // the table and the signature states beside the settings
    bool json = false;
    bool verify = false;
    bool sbom = false;  // a CycloneDX 1.5 bill of materials on standard output instead
};

// Lists the build-time settings of the executable and what its attached
// data holds, from its headers and table alone; with files, also the table
// and the signature state of each PE file; with verify, decodes the whole stream and checks it as the launcher does,
// then checks the image checksum of the whole file;
// with an extract directory, writes the files into it (a new directory).
// Refuses (exit 1) a file that is not one of tarqen's executables and
// reports the first problem of a damaged one (exit 1).
int inspectExecutable(const InspectOptions& options);

// Reads the executable and refuses (exit 1) anything that is not one of
// tarqen's executables, or one whose image checksum does not match its
// bytes, before signing touches it: the signing tool writes the checksum of
// the signed file anew, and would seal the damage.
void checkTarqenExecutable(const std::string& path);
