// A fill of the extraction cache that fails takes its per-run sibling with
// it: a start that reports a failure while it extracts into its sibling (a
// full disk, a file it cannot create) removes the sibling and the fill's
// mark before it ends, so that no failed start leaves anything that fills
// the drive for the next. Any other start removes nothing on a fatal path.
//
// Main flow only: the fill notes its mark, the fatal reports (fatal.cpp) ask
// for the removal.
#pragma once

// The sibling, the start's target directory, has just been created by this
// start, and markPath (kept by the caller until the process ends) is its
// fill's mark. A sibling that this start did not create (a name found
// taken) is never noted, so never removed.
void noteFillUnderWay(const wchar_t* markPath);

// On a fatal path, after the report: while a noted sibling is the start's
// own directory (cleanupAllowed, never for a published cache), removes it as
// the end of a start does (cleanupTargetDirectory), then, once the sibling is
// gone, the mark and the levels above that this start made. The caller has
// closed the files it wrote. Returns.
void removeFailedFill();
