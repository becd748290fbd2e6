// The end-to-end programs' launchers: each e2e_<name>_launcher.exe of the
// end-to-end build folder packs the product e2e_<name>, whose runs go to
// C:\tarqen-tests\e2e_<name> (see tarqen_pack_for_test). Where they are,
// how a test starts one so that nothing it starts outlives the test, and
// what their runs leave behind.
#pragma once

#include <string>
#include <vector>

#include "probe_report.h"
#include "process_run.h"

// The Windows path of a file of the end-to-end build folder.
std::wstring endToEndFile(const std::string& file);

// The Windows path of e2e_<name>_launcher.exe.
std::wstring launcherPath(const std::string& name);

// The job that holds every launcher startLauncher started and whatever it
// starts: a launcher that the system ends while it is starting its child
// leaves that child behind, and the job ends it with the test program at the
// latest.
void* launchers();

// Starts e2e_<name>_launcher.exe with arguments (as startProcess does) and
// puts it into launchers().
StartedProcess startLauncher(const std::string& name, const std::vector<std::wstring>& arguments);

// Reads what a started probe has reported so far, every 10 ms, until a
// line of key is among it or timeoutMilliseconds have passed; the report as
// last read (without key on time-out).
std::vector<ReportLine> waitForReport(const StartedProcess& started, const std::string& key,
                                      unsigned timeoutMilliseconds);

// Waits (as waitForReport) until the running probe has reported its process
// id and opens that process for waiting on it and reading its exit code;
// null on time-out.
void* waitForApplication(const StartedProcess& started, unsigned timeoutMilliseconds);

// Removes the run directories that product's runs left (see runDirectories)
// and returns how many there were.
unsigned removeLeftovers(const std::string& product);

// A start of e2e_<name>_launcher.exe caught in the middle of its
// extraction: its run directory (the first of product e2e_<name>) once the
// file marker (relative to it) exists there. On a loaded machine a start may
// get through its whole extraction (and its run) between two looks: such a
// start is finished, its leftovers removed, and another one tried, up to
// startsAtMost. The directory is empty when no start was caught; the
// launcher is the last one started.
struct CaughtExtraction {
    StartedProcess launcher;
    std::wstring directory;
};
CaughtExtraction catchDuringExtraction(const std::string& name, const std::vector<std::wstring>& arguments,
                                       const std::wstring& marker, int startsAtMost = 5);

// The run directory that a probe's report in output names: the folder of
// its first "dll" line; empty when output has none.
std::wstring reportedRunDirectory(const std::string& output);
