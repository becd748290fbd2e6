#include "image_link.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "image_sources.h"
#include "pack_error.h"

extern char** environ;

// Tools still running, for stopRunningTools(); a slot is 0 when free.
static volatile pid_t runningTools[4];

namespace {

void noteRunning(pid_t pid, pid_t previous) {
    for (volatile pid_t& slot : runningTools) {
        if (slot == previous) {
            slot = pid;
            return;
        }
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) failInternally(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) failInternally(path + ": cannot be written");
}

// Text inside a C string literal, or the assembler's, which escapes alike.
std::string cStringLiteral(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

ToolRun startTool(const std::string& name, const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) failInternally(name + " could not be started (" + arguments[0] + "): " + strerror(error));
    noteRunning(pid, 0);
    return ToolRun{pid, name, log};
}

void waitTool(ToolRun& run) {
    if (run.pid == 0) return;
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    noteRunning(0, run.pid);
    run.pid = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failInternally("the " + run.name + " failed:\n" + trimmedEnd(readText(run.log)));
    }
}

}  // namespace

LinkRecipe readLinkRecipe(const std::string& path) {
    std::ifstream in(path);
    if (!in) failInternally(path + ": the link recipe is missing; run ./tarqen setup");
    LinkRecipe recipe;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) failInternally(path + ": malformed line: " + line);
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "compiler") recipe.compiler = value;
        else if (key == "resource-compiler") recipe.resourceCompiler = value;
        else if (key == "templates") recipe.templates = value;
        else if (key == "compile-option") recipe.compileOptions.push_back(value);
        else if (key == "include") recipe.includes.push_back(value);
        else if (key == "link-option") recipe.linkOptions.push_back(value);
        else if (key == "library") recipe.libraries.push_back(value);
        else failInternally(path + ": unknown key " + key);
    }
    if (recipe.compiler.empty() || recipe.resourceCompiler.empty() || recipe.templates.empty() ||
        recipe.libraries.empty()) {
        failInternally(path + ": the link recipe is incomplete; run ./tarqen setup");
    }
    for (const std::string& library : recipe.libraries) {
        if (library[0] != '-' && access(library.c_str(), R_OK) != 0) {
            failInternally(library + ": the launcher library is missing; run ./tarqen setup");
        }
    }
    return recipe;
}

std::vector<ToolRun> startImageParts(const LinkRecipe& recipe, const ImageSettings& settings,
                                     const std::string& workDir) {
    writeImageSources(settings, ImageSourcePaths{recipe.templates, workDir, ""}, workDir);

    std::vector<ToolRun> parts;
    parts.push_back(startTool("resource compiler",
                              {recipe.resourceCompiler, "-O", "coff", "-i", workDir + "/resources.rc", "-o",
                               workDir + "/resources.o"},
                              workDir + "/resources.log"));
    std::vector<std::string> compile{recipe.compiler};
    compile.insert(compile.end(), recipe.compileOptions.begin(), recipe.compileOptions.end());
    for (const std::string& include : recipe.includes) compile.push_back("-I" + include);
    compile.insert(compile.end(), {"-c", workDir + "/build_settings.cpp", "-o", workDir + "/build_settings.o"});
    parts.push_back(startTool("compiler", compile, workDir + "/compile.log"));
    return parts;
}

void linkImage(const LinkRecipe& recipe, std::vector<ToolRun>& parts, const std::string& workDir,
               const std::string& attachedDataPath, const std::string& outputPath) {
    for (ToolRun& part : parts) waitTool(part);
    writeText(workDir + "/attached_data.S",
              configureTemplate(readText(recipe.templates + "/attached_data.S.in"),
                                {{"TARQEN_ATTACHED_DATA_FILE", cStringLiteral(attachedDataPath)}}));
    std::vector<std::string> link{recipe.compiler};
    link.insert(link.end(), recipe.linkOptions.begin(), recipe.linkOptions.end());
    link.insert(link.end(), {"-o", outputPath, workDir + "/build_settings.o", workDir + "/attached_data.S",
                             workDir + "/resources.o"});
    link.insert(link.end(), recipe.libraries.begin(), recipe.libraries.end());
    ToolRun run = startTool("linker", link, workDir + "/link.log");
    waitTool(run);
}

void stopRunningTools() {
    for (volatile pid_t& slot : runningTools) {
        if (slot > 0) kill(slot, SIGTERM);
    }
}
