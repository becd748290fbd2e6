// The rights the manifest asks for, and what they mean for the target spec:
// a launcher that runs without administrator rights must extract where the
// user can write.
#pragma once

#include <string>

// The level as the manifest's requestedExecutionLevel carries it: empty
// gives asInvoker; anything but requireAdministrator,
// highestAvailable or asInvoker is refused (exit 1).
std::string checkExecutionLevel(const std::string& level);

// The default target spec for a level: under Program Files with
// administrator rights, under the user's cache folder otherwise; with cache,
// the cache directory named by version and content id in the same roots.
std::string defaultTargetSpecFor(const std::string& level, bool cache = false);

// A cache image with highestAvailable is refused (exit 1): its starts run
// with or without administrator rights, and no cache folder is both one
// that a standard user can create and one that a standard user cannot
// change under an elevated start.
void refuseSharedCacheLevel(const std::string& targetSpec, const std::string& level);

// A cache image with requireAdministrator: every level in front of the last
// must be fixed (literal text, {PRODUCT}, the version placeholders) and lie
// in a folder that only administrators write (the folders that the check
// above refuses for the other levels); otherwise refused (exit 1): a
// standard user could put files into the directory that an elevated start
// then loads.
void refuseUserWritableCache(const std::string& targetSpec, const std::string& level, const std::string& product,
                             const std::string& version);

// With asInvoker or highestAvailable (which a standard user also starts
// without elevation), refuses (exit 1) a target spec whose fixed leading
// levels name the system's Program Files or Windows folders; the message
// names the user's folder placeholders. The build-time placeholders are
// known here and filled in; a placeholder whose value depends on the
// machine ends the fixed part, nothing is guessed about it.
void refuseUnwritableTargetSpec(const std::string& targetSpec, const std::string& level, const std::string& product,
                                const std::string& version);
