// Links to directories as the tests make them, on Windows and under Wine 8:
// Windows makes a junction for anybody; Wine 8 makes none (a junction's
// FSCTL_SET_REPARSE_POINT fails as not supported, and CreateSymbolicLinkW
// reports success but creates nothing), but shows a Unix symlink as a
// directory with FILE_ATTRIBUTE_REPARSE_POINT, so there the link is a Unix
// symlink made by a Unix program.
#pragma once

#include <string>

// True when path shows as a link (FILE_ATTRIBUTE_REPARSE_POINT).
bool isDirectoryLink(const std::wstring& path);

// Makes link, which must not exist, a link to the directory target (both
// absolute Windows paths); true once the link shows as one.
bool makeDirectoryLink(const std::wstring& link, const std::wstring& target);

// Moves the directory at path to movedTo (same volume) and makes path a link
// to the directory target; true once the link shows as one. Under Wine the
// move is made by a Unix program as well: Wine's own listings share no
// deletion, so while anybody lists the directory through Wine a move through
// Wine fails (Windows lets it be moved then).
bool replaceByDirectoryLink(const std::wstring& path, const std::wstring& movedTo, const std::wstring& target);

// Removes the link itself, never what it leads to; true once it is gone.
bool removeDirectoryLink(const std::wstring& link);
