// What the packer writes besides its output, attacked as another user of
// the machine would: the temporary output in a folder that everyone can
// write (a sticky /tmp), the secret of a signing key on its way to the
// tools, and the work directory that a killed run leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host_run.h"

namespace {

std::vector<std::string> namesIn(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* item = readdir(dir)) {
            std::string name = item->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

struct stat statOf(const std::string& path) {
    struct stat info = {};
    lstat(path.c_str(), &info);
    return info;
}

class WorkFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTemporaryDirectory("work_files_test");
        ASSERT_FALSE(root.empty());
        app = root + "/app";
        mkdir(app.c_str(), 0755);
        ASSERT_TRUE(writeFile(app + "/gui.dll", readFile(std::string(WINE_DLLS) + "/version.dll")));
        ASSERT_TRUE(writeFile(root + "/password", "s3cret pass\n"));
        ProgramRun made = makeTestCertificate(root, "/CN=tarqen work files test", root + "/password", root + "/test.pfx");
        ASSERT_EQ(made.exitCode, 0) << describeRun(made);
        // The packer's work directories go here, so that a test sees only its own.
        tmp = root + "/tmp";
        mkdir(tmp.c_str(), 0700);
    }
    void TearDown() override { removeTree(root); }

    std::vector<std::string> velmora(const std::string& output) {
        return {"--product", "Velmora", "--version", "1.2.27", "--entry", "gui.dll", "--level", "1", "--quiet",
                "--output", output, app};
    }

    std::string root, app, tmp;
};

// The names the packer used before, .<name>.tmp<pid>, for the next process
// ids, pre-created in a sticky folder that everyone writes by another user
// (nobody): as links to a file of the victim, or as files of their own that
// anyone may write. Each command that writes into the folder creates its
// own new file instead, never writes through a link or into a file that
// was there, and renames it over the output; the pre-created names are
// left as they were.
TEST_F(WorkFiles, NothingIsWrittenThroughNamesThatAnotherUserMadeInASharedFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string shared = root + "/shared", victim = root + "/precious.txt", unsignedExe = root + "/unsigned.exe";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_TRUE(writeFile(victim, "the victim's own words"));
    ProgramRun packed = runPacker(velmora(unsignedExe));
    ASSERT_EQ(packed.exitCode, 0) << describeRun(packed);
    const std::string signOptions[] = {"--sign-cert", root + "/test.pfx", "--sign-password-file", root + "/password"};
    const struct {
        const char* what;
        std::vector<std::string> arguments;  // OUTPUT stands for the output's path
        const char* output;
    } commands[] = {
        {"pack", {"--product", "Velmora", "--version", "1.2.27", "--entry", "gui.dll", "--level", "1", "--quiet",
                  "--output", "OUTPUT", app},
         "Velmora.exe"},
        {"signed pack", {"--product", "Velmora", "--version", "1.2.27", "--entry", "gui.dll", "--level", "1",
                         "--quiet", signOptions[0], signOptions[1], signOptions[2], signOptions[3], "--output",
                         "OUTPUT", app},
         "Velmora.exe"},
        {"sign", {"sign", "--quiet", signOptions[0], signOptions[1], signOptions[2], signOptions[3], "--output",
                  "OUTPUT", unsignedExe},
         "Signed.exe"},
        {"attached-data", {"attached-data", "--entry", "gui.dll", "--level", "1", "--output", "OUTPUT", app},
         "data.bin"},
    };
    for (bool links : {true, false}) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.what) + (links ? ", links" : ", files"));
            (void)!system(("rm -rf '" + shared + "'/* '" + shared + "'/.[!.]*").c_str());
            std::string output = shared + "/" + command.output;
            std::set<ino_t> planted;
            pid_t next = getpid();
            for (pid_t pid = next; pid < next + 300; ++pid) {
                for (const std::string& name : {"." + std::string(command.output) + ".tmp" + std::to_string(pid),
                                                std::string(command.output) + ".tmp" + std::to_string(pid)}) {
                    std::string path = shared + "/" + name;
                    if (links) {
                        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
                    } else {
                        ASSERT_TRUE(writeFile(path, ""));
                        chmod(path.c_str(), 0666);
                    }
                    ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                    planted.insert(statOf(path).st_ino);
                }
            }
            std::vector<std::string> arguments = command.arguments;
            for (std::string& argument : arguments) {
                if (argument == "OUTPUT") argument = output;
            }
            ProgramRun run = runPacker(arguments, ".", {"TMPDIR=" + tmp});
            ASSERT_EQ(run.exitCode, 0) << describeRun(run);
            EXPECT_EQ(readFile(victim), "the victim's own words");
            struct stat written = statOf(output);
            EXPECT_TRUE(S_ISREG(written.st_mode));
            EXPECT_EQ(written.st_uid, geteuid());
            EXPECT_EQ(planted.count(written.st_ino), 0u) << "the output is a file that another user made";
            EXPECT_GT(written.st_size, 1000);
            // Every planted name is still there, still the other user's and
            // as it was; nothing else is left beside the output.
            std::vector<std::string> names = namesIn(shared, "");
            EXPECT_EQ(names.size(), planted.size() + 3) << "., .. and the output besides the planted names";
            for (const std::string& name : names) {
                if (name == "." || name == ".." || name == command.output) continue;
                struct stat info = statOf(shared + "/" + name);
                EXPECT_EQ(planted.count(info.st_ino), 1u) << name;
                EXPECT_EQ(info.st_uid, nobody->pw_uid) << name;
                if (!links) EXPECT_EQ(info.st_size, 0) << name;
            }
        }
    }
}

// The password from --sign-password-env reaches no tool that the packer
// starts, neither in its environment nor on its command line: the packer
// drops the variable once read and hands the secret to openssl and
// osslsigncode through a pipe. strace records every program started with
// its environment.
TEST_F(WorkFiles, TheSecretFromTheEnvironmentReachesNoToolsEnvironment) {
    std::string trace = root + "/execve.trace", output = root + "/Velmora.exe";
    // The first line of SetUp's password file.
    const std::string secret = "s3cret pass";
    std::vector<std::string> arguments = {"strace", "-f", "-qq", "-e", "trace=execve", "-v", "-s", "65536", "-o",
                                          trace, TARQEN_PACK};
    std::vector<std::string> options = velmora(output);
    options.insert(options.end() - 1, {"--sign-cert", root + "/test.pfx", "--sign-password-env", "TQ_SIGN_SECRET"});
    arguments.insert(arguments.end(), options.begin(), options.end());
    ProgramRun run = runProgram(arguments, ".", {"TQ_SIGN_SECRET=" + secret, "TMPDIR=" + tmp});
    ASSERT_EQ(run.exitCode, 0) << describeRun(run);
    std::istringstream lines(readFile(trace));
    std::string line;
    int packers = 0, tools = 0;
    while (std::getline(lines, line)) {
        if (line.find("execve(") == std::string::npos || line.find(" = 0") == std::string::npos) continue;
        if (line.find("execve(\"" TARQEN_PACK "\"") != std::string::npos) {
            ++packers;
            continue;
        }
        ++tools;
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("TQ_SIGN_SECRET"), std::string::npos) << line;
    }
    EXPECT_EQ(packers, 1);
    EXPECT_GE(tools, 3) << "openssl to open the key, osslsigncode to sign and to verify";
    std::vector<std::string> left = namesIn(tmp, "tarqen-pack.");
    EXPECT_TRUE(left.empty()) << left.front();
}

// A run ended by a signal that it can catch removes its work directory and
// its temporary output; one that is killed (SIGKILL) leaves them, and the
// next run removes the work directory, knowing it by the killed run's mark.
// A work directory whose run still works, and one without the mark, are
// never touched.
TEST_F(WorkFiles, AKilledRunsWorkDirectoryIsRemovedByTheNextRunAndALivingOnesIsNot) {
    // Large enough that level 19 on one thread takes seconds.
    ASSERT_TRUE(writeFile(app + "/data.bin", noise(24 << 20, 7)));
    std::string outputs = root + "/out";
    mkdir(outputs.c_str(), 0755);
    auto startSlowPack = [&](const std::string& name) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(TARQEN_PACK, TARQEN_PACK, "--product", "Velmora", "--version", "1.2.27", "--entry", "gui.dll",
                  "--level", "19", "--threads", "1", "--sign-cert", (root + "/test.pfx").c_str(),
                  "--sign-password-file", (root + "/password").c_str(), "--output",
                  (outputs + "/" + name).c_str(), app.c_str(), nullptr);
            _exit(127);
        }
        return pid;
    };
    // A new work directory, once the attached data is on its way.
    auto workDirectoryOf = [&](const std::set<std::string>& known) {
        for (int waited = 0; waited < 600; ++waited) {
            for (const std::string& name : namesIn(tmp, "tarqen-pack.")) {
                if (!known.count(name) && exists(tmp + "/" + name + "/attached_data.bin")) {
                    return name;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    };
    auto finish = [](pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    std::string foreign = tmp + "/tarqen-pack.unmarked";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);

    // Caught: SIGTERM and SIGHUP end the run, which removes its files first.
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        pid_t pack = startSlowPack("caught.exe");
        std::string work = workDirectoryOf({});
        ASSERT_FALSE(work.empty()) << "the pack made no work directory";
        kill(pack, signal);
        int status = finish(pack);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(exists(tmp + "/" + work));
        EXPECT_TRUE(namesIn(outputs, ".caught.exe.tmp").empty());
        EXPECT_FALSE(exists(outputs + "/caught.exe"));
    }

    pid_t killed = startSlowPack("killed.exe");
    std::string killedWork = workDirectoryOf({});
    ASSERT_FALSE(killedWork.empty()) << "the pack made no work directory";
    pid_t living = startSlowPack("living.exe");
    std::string livingWork = workDirectoryOf({killedWork});
    ASSERT_FALSE(livingWork.empty()) << "the second pack made no work directory";
    kill(killed, SIGKILL);
    finish(killed);

    ProgramRun next = runPacker(velmora(outputs + "/next.exe"), ".", {"TMPDIR=" + tmp});
    EXPECT_EQ(next.exitCode, 0) << describeRun(next);
    EXPECT_FALSE(exists(tmp + "/" + killedWork)) << "the killed run's work directory is left";
    EXPECT_TRUE(exists(tmp + "/" + livingWork + "/owner")) << "a living run's work directory was removed";
    EXPECT_TRUE(exists(foreign)) << "a directory without the mark was removed";
    kill(living, SIGKILL);
    finish(living);
}

}  // namespace
