#include "image_link.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "file_io.h"
#include "image_sources.h"
#include "pack_error.h"
#include "tool_process.h"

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

std::string trimmedEnd(std::string text) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

ToolRun startBuildTool(const std::string& name, const std::vector<std::string>& arguments, const std::string& log) {
    pid_t pid = startTool(arguments, log, 0644, [&](const std::string& reason) {
        return name + " could not be started (" + arguments[0] + "): " + reason;
    });
    noteRunning(pid, 0);
    return ToolRun{pid, name, log};
}

void waitBuildTool(ToolRun& run) {
    if (run.pid == 0) return;
    int status = waitForTool(run.pid);
    noteRunning(0, run.pid);
    run.pid = 0;
    if (status != 0) {
        std::optional<std::string> output = readWholeFile(run.log);
        if (!output) failInternally(run.log + ": cannot be read");
        failInternally("the " + run.name + " failed:\n" + trimmedEnd(*output));
    }
}

void checkLibraries(const std::vector<std::string>& libraries) {
    for (const std::string& library : libraries) {
        if (library[0] != '-' && access(library.c_str(), R_OK) != 0) {
            failInternally(library + ": the launcher library is missing; run ./tarqen setup");
        }
    }
}

}  // namespace

LinkRecipe readLinkRecipe(const std::string& path, bool console) {
    std::optional<std::string> text = readWholeFile(path);
    if (!text) failInternally(path + ": the link recipe is missing; run ./tarqen setup");
    std::istringstream in(*text);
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
        else if (key == "gui-link-option") recipe.guiLinkOptions.push_back(value);
        else if (key == "console-link-option") recipe.consoleLinkOptions.push_back(value);
        else if (key == "library") recipe.libraries.push_back(value);
        else if (key == "console-library") recipe.consoleLibraries.push_back(value);
        else failInternally(path + ": unknown key " + key);
    }
    if (recipe.compiler.empty() || recipe.resourceCompiler.empty() || recipe.templates.empty() ||
        recipe.libraries.empty() || recipe.guiLinkOptions.empty() || recipe.consoleLinkOptions.empty() ||
        recipe.consoleLibraries.empty()) {
        failInternally(path + ": the link recipe is incomplete; run ./tarqen setup");
    }
    checkLibraries(recipe.libraries);
    if (console) checkLibraries(recipe.consoleLibraries);
    return recipe;
}

std::vector<ToolRun> startImageParts(const LinkRecipe& recipe, const ImageSettings& settings,
                                     const std::string& workDir) {
    writeImageSources(settings, ImageSourcePaths{recipe.templates, workDir, ""}, workDir);

    std::vector<ToolRun> parts;
    parts.push_back(startBuildTool("resource compiler",
                                   {recipe.resourceCompiler, "-O", "coff", "-i", workDir + "/resources.rc", "-o",
                                    workDir + "/resources.o"},
                                   workDir + "/resources.log"));
    std::vector<std::string> compile{recipe.compiler};
    compile.insert(compile.end(), recipe.compileOptions.begin(), recipe.compileOptions.end());
    for (const std::string& include : recipe.includes) compile.push_back("-I" + include);
    compile.insert(compile.end(), {"-c", workDir + "/build_settings.cpp", "-o", workDir + "/build_settings.o"});
    parts.push_back(startBuildTool("compiler", compile, workDir + "/compile.log"));
    return parts;
}

void linkImage(const LinkRecipe& recipe, std::vector<ToolRun>& parts, const std::string& workDir,
               const std::string& attachedDataPath, const std::string& outputPath, bool console) {
    for (ToolRun& part : parts) waitBuildTool(part);
    writeAttachedDataSource(recipe.templates, attachedDataPath, workDir);
    std::vector<std::string> link{recipe.compiler};
    link.insert(link.end(), recipe.linkOptions.begin(), recipe.linkOptions.end());
    const std::vector<std::string>& entry = console ? recipe.consoleLinkOptions : recipe.guiLinkOptions;
    link.insert(link.end(), entry.begin(), entry.end());
    link.insert(link.end(), {"-o", outputPath, workDir + "/build_settings.o", workDir + "/attached_data.S",
                             workDir + "/resources.o"});
    // The console entry refers to wWinMain in the launcher library: it comes first.
    if (console) link.insert(link.end(), recipe.consoleLibraries.begin(), recipe.consoleLibraries.end());
    link.insert(link.end(), recipe.libraries.begin(), recipe.libraries.end());
    ToolRun run = startBuildTool("linker", link, workDir + "/link.log");
    waitBuildTool(run);
}

void stopRunningTools() {
    for (volatile pid_t& slot : runningTools) {
        if (slot > 0) kill(slot, SIGTERM);
    }
}
