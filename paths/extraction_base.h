// The run-time override of the extraction base: TARQEN_EXTRACTION_BASE names
// a folder, and a start that trusts its environment extracts (or keeps its
// cache) in "<base>\<product>\<last level of the target spec>" instead of
// where the target spec says, for a site whose policy forbids running code
// from the folder the spec names. A start that runs elevated never trusts its
// environment, which a standard user may have set: it keeps the spec's
// directory, whatever the variable says.
#pragma once

#include <stddef.h>

extern const wchar_t extractionBaseVariable[];  // TARQEN_EXTRACTION_BASE

// True when the image's manifest requests requireAdministrator, or the
// process token is elevated (highestAvailable started by an administrator,
// any image started from an elevated process); also when the token cannot
// be read, so that doubt never lets the environment in.
bool startIsElevated();

enum BaseOverride { baseNotSet, baseApplied, baseIgnoredElevated, baseNotAbsolute };

// With the variable set and the start not elevated: directory (absolute, the
// spec's expansion, capacity units) := the base without trailing
// separators, '\', the product name, '\', directory's last level
// (baseApplied). baseNotAbsolute, directory unchanged, for a base that is
// not a drive's or a share's absolute folder (it would depend on the current
// directory) or whose result would not fit; its value is then in
// overrideValue (a heap copy, never released). Main flow, both roles.
BaseOverride overrideExtractionBase(wchar_t* directory, size_t capacity, const wchar_t** overrideValue);
