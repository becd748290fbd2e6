// tarqen-pack: turns an application folder into one Windows executable,
// and reads, checks and signs such executables.
//
//   tarqen-pack [pack] [options] APPDIR
//   tarqen-pack inspect [--json] [--verify] [--extract DIR] EXE
//   tarqen-pack sign --sign-cert FILE.pfx --sign-password-file FILE EXE
//   tarqen-pack check-image ...     (for tarqen_add_launcher() in CMake)
//   tarqen-pack attached-data ...   (for tarqen_add_attached_data() in CMake)
//   tarqen-pack help | --help | --version
//
// Installed, the same program is /usr/bin/tarqen.
//
// The command's options come from command_line.cpp, its work from packing.cpp,
// signing.cpp, inspect.cpp and the image writer; every failure arrives here
// as a PackError with its exit status: 0 done, 1 bad input, 2 internal
// failure.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "file_system.h"
#include "inspect.h"
#include "pack_error.h"
#include "packing.h"
#include "process.h"
#include "signing.h"
#include "work_area.h"

#ifndef TARQEN_VERSION
#error "TARQEN_VERSION is the project's version"
#endif

namespace {

// The commands a user calls; check-image and attached-data serve CMake only.
const char* const overview =
    "usage: tarqen COMMAND [options]\n"
    "\n"
    "  pack     pack an application folder into one Windows executable:\n"
    "           tarqen pack --entry gui.dll --product NAME --version X.Y.Z APPDIR\n"
    "  inspect  show what a built executable carries: tarqen inspect EXE\n"
    "           (--files for the table, --json for scripts, --verify to decode\n"
    "           and check everything, --extract DIR to write its files into a\n"
    "           new directory)\n"
    "  sign     sign a built executable with Authenticode:\n"
    "           tarqen sign --sign-cert FILE.pfx --sign-password-file FILE EXE\n"
    "  help     this text\n"
    "\n"
    "tarqen COMMAND --help lists the options of a command, tarqen --version\n"
    "prints the version. In a mingw-w64 CMake project, find_package(tarqen)\n"
    "gives tarqen_add_launcher().\n";

int runCommand(const std::string& command, CLI::App& app, int argc, char** argv) {
    if (command == "inspect") return inspectExecutable(parseInspectCommand(app, argc, argv));
    if (command == "sign") return signExecutable(parseSignCommand(app, argc, argv));
    if (command == "check-image") {
        // The same checks as a pack, when CMake configures the project.
        checkImageSettings(parseCheckImageCommand(app, argc, argv));
        return 0;
    }
    if (command == "attached-data") return writeAttachedDataFile(parseAttachedDataCommand(app, argc, argv));
    return packApplication(parsePackCommand(app, argc, argv));
}

// The command line as a whole: the overview, the version, or one command.
int runCommandLine(int argc, char** argv) {
    if (argc == 1) {
        fputs(overview, stderr);
        return 1;
    }
    const std::string first = argv[1];
    const char* const commands[] = {"pack", "inspect", "sign", "check-image", "attached-data"};
    bool known = std::find(std::begin(commands), std::end(commands), first) != std::end(commands);
    if (first == "help" && argc > 2 && std::find(std::begin(commands), std::end(commands), std::string(argv[2])) !=
                                           std::end(commands)) {
        // "tarqen help pack" is "tarqen pack --help".
        char helpFlag[] = "--help";
        char* helpArguments[] = {argv[0], argv[2], helpFlag, nullptr};
        return runCommandLine(3, helpArguments);
    }
    if (first == "help" || first == "--help" || first == "-h") {
        fputs(overview, stdout);
        return 0;
    }
    // A word that names neither a command nor a folder is a mistyped
    // command, not a missing APPDIR.
    if (!known && !first.empty() && first[0] != '-' && lastPathSeparator(first) == std::string::npos &&
        (pathInfo(first).kind == PathKind::missing || pathInfo(first).kind == PathKind::unreadable)) {
        fprintf(stderr, "tarqen: unknown command %s; the commands are pack, inspect, sign and help\n", first.c_str());
        return 1;
    }
    // Alone only: the pack command, named or not, has a --version of its own.
    if (first == "--version" && argc == 2) {
        printf("tarqen %s\n", TARQEN_VERSION);
        return 0;
    }
    // The command is the first argument; without one, it is pack.
    std::string command = "pack";
    if (known) command = first;
    bool named = argc > 1 && command == argv[1];
    CLI::App app{"", "tarqen " + command};
    std::string prefix = "tarqen " + command + ": ";
    try {
        // A work area that a failure leaves is removed as the error passes it.
        return runCommand(command, app, named ? argc - 1 : argc, named ? argv + 1 : argv);
    } catch (const CLI::CallForAllHelp&) {
        std::string help = app.help("", CLI::AppFormatMode::All);
        while (!help.empty() && help.back() == '\n') help.pop_back();
        printf("%s\n", help.c_str());
        return 0;
    } catch (const CLI::Success&) {
        std::string help = app.help();
        while (!help.empty() && help.back() == '\n') help.pop_back();
        printf("%s\n", help.c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        fprintf(stderr, "%s%s (see --help)\n", prefix.c_str(), error.what());
        return 1;
    } catch (const PackError& error) {
        fprintf(stderr, "%s%s\n", prefix.c_str(), error.message.c_str());
        return error.exitCode;
    } catch (const std::exception& error) {
        fprintf(stderr, "%sinternal failure: %s\n", prefix.c_str(), error.what());
        return 2;
    }
}

}  // namespace

int packerMain(int argc, char** argv) {
    removeLeftoversOnInterrupt();
    return runCommandLine(argc, argv);
}
