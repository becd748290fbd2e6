// Checks that come before the first file is written: the whole file table,
// and at the end of the extraction the end of the stream's last frame.
#pragma once

// Walks the whole table as the extraction will (readNextEntry, the path of
// every entry, in a launcher run the refusal of a second string, the end
// check) and checks every name with the shared name rules; then puts the
// table cursor back at the table start. Records firstEntryPath. A fault
// anywhere ends the run with the header message before anything exists on
// disk, so that a bad name extracts nothing.
void checkFileTable();

// Launcher run, after the last entry: drives the decoder to the end of the
// frame that holds the last decoded byte, so that the frame's content
// checksum (when it declares one) is read and checked. A mismatch, or a
// frame that the stream ends inside, is the decode message. Input behind that
// frame is never read.
void checkLastFrame();
