// The launcher's messages: every line a start can report, in one table. The
// texts are part of the launcher's interface (scripts and tests match them
// exactly), so a text never changes; a new failure gets a new name.
//
// Which channel a message takes is fatal.h's rule: a message raised with
// fatalError goes to standard output; one raised with a system error, and
// the two whose text holds a '%s' insert (a path or a template), go to
// standard error, as do the two raised with fatalWithInsert.
#pragma once

enum LauncherMessage {
    // The image's settings record, its attached data or a name in its table
    // is not what the launcher can read. Also the verdict of a directory that
    // fails its proof: what runs is not what the image holds.
    attachedDataHeaderNotFound,
    attachedDataNotDecodable,
    fileNotUnpacked,
    memoryNotAllocated,
    applicationDllNotLoaded,
    applicationEntryNotFound,
    childNotLaunched,
    signalHandlerNotRegistered,
    // Inserts: the target spec's template, as the image holds it.
    targetSpecNotExpandable,
    // Inserts: the path of the file that could not be created.
    fileNotOpenedForWriting,
    // Inserts: the value of TARQEN_EXTRACTION_BASE (paths/extraction_base.h).
    extractionBaseNotAbsolute,
    // Inserts: the value of TARQEN_CACHE (cache_command.h).
    cacheCommandUnknown,
    launcherMessageCount
};

// The text of message; a '%s' marks the insert of those that take one.
const char* launcherMessageText(LauncherMessage message);
