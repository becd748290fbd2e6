// A pack writes the executable itself: packing a folder without signing
// starts no other program (no compiler, assembler, resource compiler or
// linker), whatever the options. Seen from outside, as the system sees it:
// every execve of the packer's process tree, traced by strace.
#include <gtest/gtest.h>

#include <sstream>

#include "app_folder_fixture.h"
#include "host_run.h"

namespace {

class NoOtherProgram : public AppFolderTest {
  protected:
    NoOtherProgram() : AppFolderTest("no_other_program_test", {"version.dll", "hostname.exe"}, "gui.dll") {}

    // The programs that a traced run of the packer with arguments started,
    // the packer itself first.
    std::vector<std::string> programsStarted(const std::vector<std::string>& arguments) {
        std::string trace = root + "/trace";
        std::vector<std::string> command = {"strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none",
                                            "-o", trace, TARQEN_PACK};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ProgramRun run = runProgram(command);
        EXPECT_EQ(run.exitCode, 0) << describeRun(run);
        std::vector<std::string> programs;
        std::istringstream lines(readFile(trace));
        for (std::string line; std::getline(lines, line);) {
            size_t call = line.find("execve(\"");
            if (call == std::string::npos) continue;
            size_t start = call + 8, end = line.find('"', start);
            programs.push_back(line.substr(start, end - start));
        }
        return programs;
    }
};

TEST_F(NoOtherProgram, APackStartsNothingButItself) {
    const std::vector<std::vector<std::string>> optionSets = {
        {"--entry", "gui.dll", "--product", "Velmora", "--version", "1.2.27"},
        {"--entry", "gui.dll", "--product", "Velmora", "--version", "1.2.27", "--console", "--cache",
         "--execution-level", "asInvoker", "--parallel-extraction=2", "--file-version", "1.2.27.9"},
    };
    for (const std::vector<std::string>& options : optionSets) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--level", "1", "--quiet", "--output", root + "/out.exe", root + "/app"});
        std::vector<std::string> programs = programsStarted(arguments);
        ASSERT_EQ(programs.size(), 1u) << "the pack started " << programs.size() - 1 << " other programs, the first "
                                       << (programs.size() > 1 ? programs[1] : "");
        EXPECT_EQ(programs[0], TARQEN_PACK);
        EXPECT_TRUE(exists(root + "/out.exe"));
    }
}

}  // namespace
