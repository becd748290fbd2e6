// Helpers of the host tests: files and their content, and programs run as a
// user's shell would, with their exit status and both output channels.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return out.good();
}

inline bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Content that zstd cannot shrink to nothing, the same in every run.
inline std::string noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245 + 12345;
        bytes[i] = static_cast<char>((seed >> 16) % 40 + 'A');
    }
    return bytes;
}

struct ProgramRun {
    int exitCode;  // -1 when a signal ended it
    int signal;
    std::string out;
    std::string err;
};

// Runs argv[0] (a path, or a name looked up along PATH) in cwd with extra
// environment settings.
inline ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& cwd = ".",
                             const std::vector<std::string>& environment = {}) {
    char outName[] = "/tmp/host_test_out.XXXXXX", errName[] = "/tmp/host_test_err.XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                   readFile(outName), readFile(errName)};
    unlink(outName);
    unlink(errName);
    return run;
}

// The packer with its arguments (the first one may name a command).
inline ProgramRun runPacker(std::vector<std::string> arguments, const std::string& cwd = ".",
                            const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), TARQEN_PACK);
    return runProgram(arguments, cwd, environment);
}

// A fresh directory under /tmp, removed by removeTree().
inline std::string makeTemporaryDirectory(const char* stem) {
    std::string name = std::string("/tmp/") + stem + ".XXXXXX";
    return mkdtemp(name.data()) ? name : "";
}

inline void removeTree(const std::string& path) {
    if (!path.empty()) (void)!system(("rm -rf '" + path + "'").c_str());
}

inline std::string describeRun(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + (run.signal ? " signal " + std::to_string(run.signal) : "") +
           "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// A certificate made for a test, never a checked-in key: dir/key.pem,
// dir/cert.pem and the PKCS#12 file pfx, whose password is the first line
// of passwordFile. The run that failed, or the last one.
inline ProgramRun makeTestCertificate(const std::string& dir, const std::string& subject,
                                      const std::string& passwordFile, const std::string& pfx) {
    ProgramRun made = runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "30", "-subj", subject});
    if (made.exitCode != 0) return made;
    return runProgram({"openssl", "pkcs12", "-export", "-inkey", dir + "/key.pem", "-in", dir + "/cert.pem", "-out",
                       pfx, "-passout", "file:" + passwordFile});
}
