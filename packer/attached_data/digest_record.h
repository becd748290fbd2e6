// The digest record that the packer writes behind the stream of every
// attached data it makes: each file's content digest and the data digest
// over everything in front of it (the layout is contracts/
// attached_data_format.h's).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "app_folder.h"
#include "attached_data_format.h"

// The content digest of every file, in table order, each file read once. A
// file whose size is not the one scanned is refused (exit 1), as in the
// writers.
std::vector<uint64_t> contentDigestsOf(const std::vector<PackedFile>& files);

// The record for attached data whose header, table and stream have gone
// into dataDigest (begun, in order): the magic and the entry digests, added
// to dataDigest as well, then the data digest and the end magic.
std::string finishDigestRecord(ContentDigest& dataDigest, const std::vector<uint64_t>& entryDigests);

// Appends the record to the attached data file at path, whose header, table
// and stream are written whole and closed; reads the file back once for the
// data digest. Returns the bytes appended.
uint64_t appendDigestRecord(const std::string& path, const std::vector<uint64_t>& entryDigests);
