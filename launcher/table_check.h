// Checks that come before the first file is written: the whole file table,
// and at the end of the extraction the end of the stream.
#pragma once

// Walks the whole table as the extraction will (readNextEntry, the path of
// every entry, in a launcher run the refusal of a second string, the end
// check) and checks every name with the shared name rules and the number of
// entries against the digest record; then puts the table cursor back at the
// table start. Records firstEntryPath. A fault anywhere ends the run with
// the header message before anything exists on disk, so that a bad name
// extracts nothing.
void checkFileTable();

// Launcher run, after the last entry: the stream must end exactly there.
// Drives the decoder over the rest of the input, so that the content
// checksum of the frame that holds the last byte (when it declares one) is
// read and checked, and refuses a decoded byte beyond the last entry, input
// that is no whole frame, and a frame that the stream ends inside: the
// decode message. Frames that decode to nothing may follow. Stops at the
// first byte too many, so that a stream holding far more than its table
// costs nothing to refuse.
void checkStreamEnd();
