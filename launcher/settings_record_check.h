// The check of the image's settings record, the first step of every start.
#pragma once

// Checks the record (checkSettingsRecord) against the image as it is mapped,
// before anything reads through it: a damaged record ends the start as a
// damaged attached data header does, with the header message and exit code
// 2. Returns only for a sound record.
void requireSoundSettingsRecord();
