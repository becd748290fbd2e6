#include "image_link.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "file_io.h"
#include "image_sources.h"
#include "installation.h"
#include "pack_error.h"
#include "pe_image.h"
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
            failInternally(library + ": the launcher library is missing; " + missingFilesRemedy());
        }
    }
}

// Writes the image checksum of the linked file into its optional header, so
// that every damaged byte of an image shows, whatever linker the recipe
// names (GNU ld 2.40 writes the same value itself). The field lies outside
// what a signature covers, and the signing tool writes the checksum of the
// signed file anew.
void writeImageChecksum(const std::string& path) {
    std::optional<std::string> bytes = readWholeFile(path);
    if (!bytes) failInternally(path + ": the linked executable cannot be read");
    PeImage image;
    try {
        image = readPeImage(std::move(*bytes), path + ": the linker's output ");
    } catch (const PackError& error) {
        failInternally(error.message);
    }
    unsigned char field[4];
    uint32_t checksum = computeImageChecksum(image);
    for (int i = 0; i < 4; ++i) field[i] = static_cast<unsigned char>(checksum >> (8 * i));
    OwnedFile file(fopen(path.c_str(), "r+b"));
    if (!file || fseeko(file.get(), static_cast<off_t>(image.checksumOffset), SEEK_SET) != 0 ||
        fwrite(field, 1, sizeof field, file.get()) != sizeof field || !finishWriting(file)) {
        failInternally(path + ": the image checksum cannot be written: " + strerror(errno));
    }
}

// A relative file of the recipe lies relative to the recipe's own folder:
// the installed recipe names the libraries beside it that way.
std::string besideRecipe(const std::string& recipe, const std::string& value) {
    if (value.empty() || value[0] == '/' || value[0] == '-') return value;
    return (std::filesystem::path(recipe).parent_path() / value).lexically_normal().string();
}

}  // namespace

LinkRecipe readLinkRecipe(const std::string& path, bool console, bool cache) {
    std::optional<std::string> text = readWholeFile(path);
    if (!text) failInternally(path + ": the link recipe is missing; " + missingFilesRemedy());
    std::istringstream in(*text);
    LinkRecipe recipe;
    std::vector<std::string> cacheLibraries, cacheConsoleLibraries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) failInternally(path + ": malformed line: " + line);
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "compiler") recipe.compiler = value;
        else if (key == "resource-compiler") recipe.resourceCompiler = value;
        else if (key == "templates") recipe.templates = besideRecipe(path, value);
        else if (key == "compile-option") recipe.compileOptions.push_back(value);
        else if (key == "include") recipe.includes.push_back(besideRecipe(path, value));
        else if (key == "link-option") recipe.linkOptions.push_back(value);
        else if (key == "gui-link-option") recipe.guiLinkOptions.push_back(value);
        else if (key == "console-link-option") recipe.consoleLinkOptions.push_back(value);
        else if (key == "library") recipe.libraries.push_back(besideRecipe(path, value));
        else if (key == "console-library") recipe.consoleLibraries.push_back(besideRecipe(path, value));
        else if (key == "cache-library") cacheLibraries.push_back(besideRecipe(path, value));
        else if (key == "console-cache-library") cacheConsoleLibraries.push_back(besideRecipe(path, value));
        else failInternally(path + ": unknown key " + key);
    }
    if (recipe.compiler.empty() || recipe.resourceCompiler.empty() || recipe.templates.empty() ||
        recipe.libraries.empty() || recipe.guiLinkOptions.empty() || recipe.consoleLinkOptions.empty() ||
        recipe.consoleLibraries.empty() || cacheLibraries.empty() || cacheConsoleLibraries.empty()) {
        failInternally(path + ": the link recipe is incomplete; " + missingFilesRemedy());
    }
    // The cache-library keys name the same libraries as the library keys
    // now that one build serves every image.
    if (cache) {
        recipe.libraries = cacheLibraries;
        recipe.consoleLibraries = cacheConsoleLibraries;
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
    link.insert(link.end(), {"-o", outputPath, workDir + "/attached_data.S", workDir + "/resources.o"});
    // The console entry refers to wWinMain in the launcher library: it comes first.
    if (console) link.insert(link.end(), recipe.consoleLibraries.begin(), recipe.consoleLibraries.end());
    link.insert(link.end(), recipe.libraries.begin(), recipe.libraries.end());
    ToolRun run = startBuildTool("linker", link, workDir + "/link.log");
    waitBuildTool(run);
    writeImageChecksum(outputPath);
}

void stopRunningTools() {
    for (volatile pid_t& slot : runningTools) {
        if (slot > 0) kill(slot, SIGTERM);
    }
}
