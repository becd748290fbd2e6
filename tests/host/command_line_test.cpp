// The command line of pack, inspect and sign: help that fits a screen on
// standard output with exit status 0, and every mistake one line on standard
// error with exit status 1, saying what a new user got wrong.
#include <gtest/gtest.h>

#include "host_run.h"

namespace {

TEST(CommandLine, EachCommandsHelpFitsAScreen) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> helps = {
        {{"pack", "-h"}, "usage: tarqen pack [options] APPDIR\n"},
        {{"inspect", "--help"}, "usage: tarqen inspect [options] EXE\n"},
        {{"sign", "--help"}, "usage: tarqen sign [options] EXE\n"},
        {{"help", "sign"}, "usage: tarqen sign [options] EXE\n"},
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

// --help-all adds, on lines of their own, the options that --help names
// inside another option's line; the manual page is made from it.
TEST(CommandLine, HelpAllListsTheOptionsThatHelpFolds) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"pack", {"--windowed", "--entry-exe", "--sign-password-file FILE", "--sign-password-env NAME",
                  "--sign-key URI", "--sign-cert-file FILE", "--sign-pin-file FILE", "--sign-pin-env NAME"}},
        {"sign", {"--sign-password-file FILE", "--sign-password-env NAME", "--sign-key URI", "--sign-cert-file FILE",
                  "--sign-pin-file FILE", "--sign-pin-env NAME"}},
        {"inspect", {}},
    };
    for (const auto& [command, folded] : commands) {
        SCOPED_TRACE(command);
        ProgramRun help = runPacker({command, "--help"});
        ProgramRun all = runPacker({command, "--help-all"});
        EXPECT_EQ(all.exitCode, 0);
        EXPECT_EQ(all.err, "");
        // Everything --help says, up to its exit status line, comes first.
        size_t footer = help.out.find("\nExit status: ");
        ASSERT_NE(footer, std::string::npos) << help.out;
        EXPECT_EQ(all.out.rfind(help.out.substr(0, footer), 0), 0u) << all.out;
        EXPECT_NE(all.out.find("\nMore options (--help-all):\n  --help-all "), std::string::npos) << all.out;
        EXPECT_EQ(help.out.find("--help-all"), std::string::npos) << help.out;
        for (const std::string& option : folded) {
            EXPECT_NE(all.out.find("\n  " + option + " "), std::string::npos) << option;
            EXPECT_EQ(help.out.find("\n  " + option + " "), std::string::npos) << option;
        }
        EXPECT_EQ(all.out.find("--sign-password,"), std::string::npos) << "a refused option is no option";
        EXPECT_EQ(all.out.substr(all.out.find("\nExit status: ")), help.out.substr(footer));
    }
}

// help, --help and nothing at all show the commands; --version alone the
// version (with other arguments it is the pack command's option).
TEST(CommandLine, TheOverviewAndTheVersion) {
    const std::string overview = "usage: tarqen COMMAND [options]\n";
    for (const char* help : {"help", "--help", "-h"}) {
        SCOPED_TRACE(help);
        ProgramRun run = runPacker({help});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind(overview, 0), 0u) << run.out;
        for (const char* command : {"\n  pack ", "\n  inspect ", "\n  sign ", "\n  help "}) {
            EXPECT_NE(run.out.find(command), std::string::npos) << command;
        }
        EXPECT_EQ(run.out.find("check-image"), std::string::npos) << "a command for CMake only";
        EXPECT_EQ(run.err, "");
    }
    ProgramRun bare = runPacker({});
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, runPacker({"help"}).out);

    ProgramRun version = runPacker({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("tarqen ") + TARQEN_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    ProgramRun packVersion = runPacker({"--version", "1.2.3", "--product", "P", "--entry", "gui.dll"});
    EXPECT_EQ(packVersion.exitCode, 1);
    EXPECT_EQ(packVersion.err, "tarqen pack: APPDIR is missing (see --help)\n");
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
        // What a new user tries: each said what went wrong, not what followed from it.
        {{"--entry", "gui.dll", "--product", "P", "--version", "1.2.3", "--parallel-extraction", "3", "app"},
         "tarqen pack: --parallel-extraction 3: the frame count goes after '=': --parallel-extraction=3\n"},
        {{"sign", "--sign-password=s3cr3t", "x.exe"},
         "tarqen sign: the password is never taken from the command line; use --sign-password-file or "
         "--sign-password-env\n"},
        {{"sign", "--sign-password", "s3cr3t", "x.exe"},
         "tarqen sign: the password is never taken from the command line; use --sign-password-file or "
         "--sign-password-env\n"},
        {{"sign", "--sign-cert", "c.pfx", "--sign-password-file", "p", "--sign-password-env", "V", "x.exe"},
         "tarqen sign: --sign-password-file and --sign-password-env exclude each other\n"},
        {{"inspect", "--extract", "x.exe"},
         "tarqen inspect: EXE is missing: --extract took x.exe as its DIR (--extract DIR EXE)\n"},
        {{"verison"}, "tarqen: unknown command verison; the commands are pack, inspect, sign and help\n"},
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
