// The command line of pack, inspect and sign: help that fits a screen on
// standard output with exit status 0, and every mistake one line on standard
// error with exit status 1.
#include <gtest/gtest.h>

#include "host_run.h"

namespace {

TEST(CommandLine, EachCommandsHelpFitsAScreen) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> helps = {
        {{"--help"}, "usage: tarqen pack [options] APPDIR\n"},
        {{"pack", "-h"}, "usage: tarqen pack [options] APPDIR\n"},
        {{"inspect", "--help"}, "usage: tarqen inspect [options] EXE\n"},
        {{"sign", "--help"}, "usage: tarqen sign [options] EXE\n"},
    };
    for (const auto& [arguments, first] : helps) {
        SCOPED_TRACE(arguments[0]);
        ProgramRun run = runPacker(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(first, 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\nExit status: 0 "), std::string::npos) << run.out;
        EXPECT_LE(std::count(run.out.begin(), run.out.end(), '\n'), 30) << run.out;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 88u) << line;
    }
}

TEST(CommandLine, MistakesAreOneLineWithExitStatus1) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> mistakes = {
        {{"--fast"}, "tarqen pack: unknown option --fast (see --help)\n"},
        {{"--entry"}, "tarqen pack: --entry: 1 required TEXT missing (see --help)\n"},
        {{"--entry", "gui.dll", "--product", "P", "--version", "1.2.3", "a", "b"},
         "tarqen pack: only one APPDIR can be packed\n"},
        {{"--product", "P", "--version", "1.2.3", "app"}, "tarqen pack: --entry is required (see --help)\n"},
        {{"inspect"}, "tarqen inspect: EXE is missing (see --help)\n"},
        {{"inspect", "--fast", "x.exe"}, "tarqen inspect: unknown option --fast (see --help)\n"},
        {{"sign", "x.exe"}, "tarqen sign: --sign-cert FILE.pfx or --sign-pkcs11-module PATH is required (see --help)\n"},
        {{"sign", "x.exe", "--password", "p", "--sign-cert", "c.pfx"},
         "tarqen sign: the password is never taken from the command line; use --sign-password-file or "
         "--sign-password-env\n"},
        {{"--timestamp-url", "http://127.0.0.1/", "--entry", "gui.dll", "--product", "P", "--version", "1.2.3", "app"},
         "tarqen pack: --timestamp-url needs a key to sign with: --sign-cert FILE.pfx or --sign-pkcs11-module PATH\n"},
    };
    for (const auto& [arguments, message] : mistakes) {
        SCOPED_TRACE(arguments[0]);
        ProgramRun run = runPacker(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
