// tarqen-pack: turns an application folder into one Windows executable,
// and reads, checks and signs such executables.
//
//   tarqen-pack [pack] [options] APPDIR
//   tarqen-pack inspect [--json] [--verify] [--extract DIR] EXE
//   tarqen-pack sign --sign-cert FILE.pfx --sign-password-file FILE EXE
//   tarqen-pack image-sources ...   (for tarqen_add_launcher() in CMake)
//
// Order of the work: every check of the input first (nothing is written
// before all have passed), then the icon and the generated sources, the
// resource compiler and the settings' compiler in the background, the
// compression of the folder into the attached data, and the link, into a
// temporary name beside the output that is renamed at the very end.
#include <dirent.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "app_folder.h"
#include "attached_data_writer.h"
#include "default_icon_art.h"
#include "icon_images.h"
#include "image_link.h"
#include "image_settings.h"
#include "image_sources.h"
#include "inspect.h"
#include "pack_error.h"
#include "signing.h"

#ifndef TARQEN_LINK_RECIPE
#error "TARQEN_LINK_RECIPE names the recipe file of the Windows build tree"
#endif

namespace {

struct Options {
    std::string appDir, entry, output, icon, attachedData;
    ImageRequest image;
    int level = 19, windowLog = 27, threads = 0;
    SigningOptions signing;
    bool quiet = false;
};

int parseNumber(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || value < low || value > high) {
        refuse(option + " " + text + ": must be a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value);
}

// The usage line first, then what the command does; the operand is named
// there, so it needs no section of its own.
class HelpFormatter : public CLI::Formatter {
  public:
    explicit HelpFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return ""; }
    std::string make_description(const CLI::App* app) const override {
        return "usage: " + usage_ + "\n" + app->get_description() + "\n";
    }

  private:
    std::string usage_;
};

// The help of every command fits a screen: one line per option, the
// defaults in the text, the exit statuses at the end.
void describeCommand(CLI::App& app, const std::string& usage, const std::string& description,
                     const std::string& exitStatus) {
    app.formatter(std::make_shared<HelpFormatter>(usage));
    app.description(description);
    // As with most tools, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "this text");
    app.get_formatter()->column_width(28);
    app.get_formatter()->label("OPTIONS", "options");
    app.footer("Exit status: " + exitStatus);
}

// Options on the command line name a file or environment variable for the
// password: a password given as an argument would show in process lists.
void addSigningOptions(CLI::App& app, SigningOptions& signing, std::vector<std::string>& passwordOnCommandLine) {
    app.add_option("--sign-cert", signing.certificate, "sign with this PKCS#12 key and certificate")
        ->option_text("FILE.pfx");
    app.add_option("--sign-password-file", signing.passwordFile, "its password: the first line of FILE")
        ->option_text("FILE");
    app.add_option("--sign-password-env", signing.passwordEnvironment, "its password: the variable NAME")
        ->option_text("NAME");
    app.add_option("--timestamp-url", signing.timestampUrl, "time-stamp server (default: none)")->option_text("URL");
    app.add_option("--sign-password,--password", passwordOnCommandLine)->group("")->expected(0, 1);
}

void refuseCommandLinePassword(const std::vector<std::string>& passwordOnCommandLine, const CLI::App& app) {
    if (!passwordOnCommandLine.empty() || app.count("--sign-password")) {
        refuse("the password is never taken from the command line; use --sign-password-file or --sign-password-env");
    }
}

// Arguments that no option took: an unknown option, or a second APPDIR.
void refuseExtras(const CLI::App& app, const char* extraPositional) {
    for (const std::string& argument : app.remaining()) {
        if (argument.size() > 1 && argument[0] == '-') refuse("unknown option " + argument + " (see --help)");
    }
    if (!app.remaining().empty()) refuse(extraPositional);
}

Options parsePackOptions(CLI::App& app, int argc, char** argv) {
    Options options;
    std::vector<std::string> positional, passwordOnCommandLine;
    std::string level = "19", windowLog = "27", threads;
    describeCommand(app, "tarqen pack [options] APPDIR", "Packs the application folder APPDIR into one Windows executable.\n"
                         "The entry comes first, then every other file sorted by its relative name.",
                   "0 packed, 1 bad input (nothing is written then), 2 internal failure.");
    app.allow_extras();
    // Named in the usage line and the description; no section of its own.
    app.add_option("APPDIR", positional)
        ->expected(0, -1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group("");
    app.add_option("--entry", options.entry, "application DLL, relative to APPDIR (required)")->option_text("NAME");
    app.add_option("--product", options.image.product, "product name (required)")->option_text("NAME");
    app.add_option("--version", options.image.version, "version text (required)")->option_text("X.Y.Z");
    app.add_option("--output", options.output, "the executable (default: <product>.exe here)")->option_text("FILE");
    app.add_option("--file-version", options.image.fileVersion, "version block's version (default: <version>.0)")
        ->option_text("A.B.C.D");
    app.add_option("--target-spec", options.image.targetSpec,
                   std::string("extraction directory of every start (default:\n") + defaultTargetSpec + ")")
        ->option_text("TEMPLATE");
    app.add_option("--icon", options.icon, "square PNG, 256 pixels or more (default: tarqen's)")->option_text("FILE");
    app.add_option("--manifest-name", options.image.manifestName, "manifest's assembly name (default: from product)")
        ->option_text("NAME");
    app.add_option("--level", level, "zstd level, 1 to 22 (default 19)")->option_text("N");
    app.add_option("--window-log", windowLog, "zstd window 2^N bytes, 10 to 27 (default 27)")->option_text("N");
    app.add_option("--threads", threads, "compression threads (default: all cores)")->option_text("N");
    app.add_option("--attached-data", options.attachedData, "link ready-made attached data; no APPDIR")
        ->option_text("FILE");
    addSigningOptions(app, options.signing, passwordOnCommandLine);
    app.add_flag("-q,--quiet", options.quiet, "no progress and no summary");
    app.parse(argc, argv);
    refuseExtras(app, "only one APPDIR can be packed");
    refuseCommandLinePassword(passwordOnCommandLine, app);

    options.level = parseNumber("--level", level, 1, 22);
    options.windowLog = parseNumber("--window-log", windowLog, 10, 27);
    if (app.count("--threads")) options.threads = parseNumber("--threads", threads, 1, 256);
    if (options.attachedData.empty()) {
        if (positional.empty()) refuse("APPDIR is missing (see --help)");
        if (positional.size() > 1) refuse("only one APPDIR can be packed");
        options.appDir = positional[0];
        while (options.appDir.size() > 1 && options.appDir.back() == '/') options.appDir.pop_back();
        if (options.entry.empty()) refuse("--entry is required (see --help)");
    } else if (!positional.empty()) {
        refuse("--attached-data takes no APPDIR");
    }
    if (options.image.product.empty()) refuse("--product is required (see --help)");
    if (options.image.version.empty()) refuse("--version is required (see --help)");
    checkSigningOptions(options.signing);
    return options;
}

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) failInternally(path + ": cannot be resolved");
    return resolved;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What an interruption must remove: the temporary output and the work
// directory's files. Kept as fixed C strings so that the signal handler can
// use them.
struct Leftovers {
    char temporaryOutput[PATH_MAX];
    char workDir[PATH_MAX];
};
Leftovers leftovers;

void removeWorkDir() {
    if (!leftovers.workDir[0]) return;
    if (DIR* dir = opendir(leftovers.workDir)) {
        while (dirent* item = readdir(dir)) {
            if (strcmp(item->d_name, ".") && strcmp(item->d_name, "..")) {
                unlinkat(dirfd(dir), item->d_name, 0);
            }
        }
        closedir(dir);
    }
    rmdir(leftovers.workDir);
    leftovers.workDir[0] = 0;
}

void removeLeftovers() {
    if (leftovers.temporaryOutput[0]) unlink(leftovers.temporaryOutput);
    leftovers.temporaryOutput[0] = 0;
    removeWorkDir();
}

// The work directory holds a few files only, so removing it here is quick;
// the usual signal-safety limits are accepted for opendir in this one place.
void onInterrupt(int signal) {
    stopRunningTools();
    removeLeftovers();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The work directory (only its owner can read it: it may hold a password)
// and the temporary name beside the output, both removed on any failure.
std::string makeWorkDir() {
    const char* temporaryRoot = getenv("TMPDIR");
    std::string workTemplate = std::string(temporaryRoot && *temporaryRoot ? temporaryRoot : "/tmp") + "/tarqen-pack.XXXXXX";
    if (!mkdtemp(workTemplate.data())) failInternally(workTemplate + ": the work directory cannot be made");
    snprintf(leftovers.workDir, sizeof leftovers.workDir, "%s", workTemplate.c_str());
    return workTemplate;
}

std::string temporaryNameFor(const std::string& output) {
    std::string outputDir = directoryOf(output), outputName = output.substr(output.rfind('/') + 1);
    std::string temporaryOutput = outputDir + "/." + outputName + ".tmp" + std::to_string(getpid());
    snprintf(leftovers.temporaryOutput, sizeof leftovers.temporaryOutput, "%s", temporaryOutput.c_str());
    return temporaryOutput;
}

void checkOutput(const std::string& output) {
    struct stat info;
    if (stat(directoryOf(output).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        refuse("--output " + output + ": the directory " + directoryOf(output) + " does not exist");
    }
    if (stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) refuse("--output " + output + ": is a directory");
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

class Progress {
  public:
    Progress(bool shown, uint64_t total) : shown_(shown), total_(total), start_(Clock::now()), last_(start_) {}
    void update(uint64_t done) {
        if (!shown_) return;
        auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(100) && done < total_) return;
        last_ = now;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? done / seconds : 0;
        fprintf(stderr, "\r\033[Kcompressing %s of %s (%s/s)", megabytes(done).c_str(), megabytes(total_).c_str(),
                megabytes(static_cast<uint64_t>(rate)).c_str());
        fflush(stderr);
    }
    void finish(const char* step) {
        if (shown_) fprintf(stderr, "\r\033[K%s", step);
        if (shown_) fflush(stderr);
    }
    void clear() {
        if (shown_) fputs("\r\033[K", stderr);
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    uint64_t total_;
    Clock::time_point start_, last_;
};

int pack(const Options& options) {
    auto started = std::chrono::steady_clock::now();
    ImageSettings settings = checkImageSettings(options.image);
    std::string output = options.output.empty() ? settings.product + ".exe" : options.output;
    checkOutput(output);
    struct stat info;

    std::vector<PackedFile> files;
    std::string attachedData;
    if (options.attachedData.empty()) {
        files = scanAppFolder(options.appDir, options.entry);
    } else {
        if (stat(options.attachedData.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            refuse(options.attachedData + ": the attached data file does not exist");
        }
        attachedData = absolutePath(options.attachedData);
    }
    RgbaImage icon = options.icon.empty() ? drawDefaultIcon() : loadIconPicture(options.icon);
    LinkRecipe recipe = readLinkRecipe(TARQEN_LINK_RECIPE);

    // From here on files are written; all of them are leftovers until the rename.
    std::string workDir = makeWorkDir();
    std::string temporaryOutput = temporaryNameFor(output);

    // A wrong password is found before the folder is compressed.
    std::optional<PreparedSigning> signing;
    if (options.signing.requested()) signing = prepareSigning(options.signing, workDir);
    std::string linkedOutput = signing ? workDir + "/unsigned.exe" : temporaryOutput;

    writeIconSet(icon, workDir);
    std::vector<ToolRun> parts = startImageParts(recipe, settings, workDir);

    uint64_t inputBytes = 0, attachedBytes = 0;
    bool terminal = !options.quiet && isatty(STDERR_FILENO);
    if (attachedData.empty()) {
        for (const PackedFile& file : files) inputBytes += file.size;
        attachedData = workDir + "/attached_data.bin";
        int threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        Progress progress(terminal, inputBytes);
        attachedBytes = writeAttachedData(files, {options.level, options.windowLog, threads}, attachedData,
                                          [&](uint64_t done) { progress.update(done); });
        progress.finish("linking");
        linkImage(recipe, parts, workDir, attachedData, linkedOutput);
        progress.clear();
    } else {
        attachedBytes = inputBytes = static_cast<uint64_t>(info.st_size);
        linkImage(recipe, parts, workDir, attachedData, linkedOutput);
    }
    std::string signature;
    if (signing) signature = ", " + signImage(*signing, linkedOutput, temporaryOutput, workDir);
    if (rename(temporaryOutput.c_str(), output.c_str()) != 0) {
        failInternally(output + ": cannot be written: " + strerror(errno));
    }
    leftovers.temporaryOutput[0] = 0;
    removeWorkDir();

    if (!options.quiet) {
        struct stat image;
        stat(output.c_str(), &image);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string what = files.empty() ? "attached data " + megabytes(attachedBytes)
                                         : std::to_string(files.size()) + " files, " + megabytes(inputBytes);
        printf("%s: %s -> %s (%.1f %%) in %.1f s%s\n", output.c_str(), what.c_str(),
               megabytes(static_cast<uint64_t>(image.st_size)).c_str(),
               inputBytes ? 100.0 * image.st_size / inputBytes : 100.0, seconds, signature.c_str());
    }
    return 0;
}

// ./tarqen sign: signs an executable that tarqen built, in place or into --output.
int sign(CLI::App& app, int argc, char** argv) {
    std::string executable, output;
    SigningOptions signing;
    std::vector<std::string> passwordOnCommandLine;
    bool quiet = false;
    describeCommand(app, "tarqen sign [options] EXE", "Signs EXE, an executable that tarqen built, with Authenticode.",
                    "0 signed, 1 bad input (nothing is written then), 2 internal failure.");
    app.allow_extras();
    app.add_option("EXE", executable)->group("");
    app.add_option("--output", output, "the signed executable (default: EXE itself)")->option_text("FILE");
    addSigningOptions(app, signing, passwordOnCommandLine);
    app.add_flag("-q,--quiet", quiet, "no summary");
    app.parse(argc, argv);
    refuseExtras(app, "only one EXE can be signed");
    if (executable.empty()) refuse("EXE is missing (see --help)");
    refuseCommandLinePassword(passwordOnCommandLine, app);
    if (!signing.requested()) refuse("--sign-cert FILE.pfx is required (see --help)");
    checkSigningOptions(signing);
    if (output.empty()) output = executable;
    checkOutput(output);
    checkTarqenExecutable(executable);
    std::string workDir = makeWorkDir();
    PreparedSigning prepared = prepareSigning(signing, workDir);
    std::string temporaryOutput = temporaryNameFor(output);
    std::string summary = signImage(prepared, executable, temporaryOutput, workDir);
    if (rename(temporaryOutput.c_str(), output.c_str()) != 0) {
        failInternally(output + ": cannot be written: " + strerror(errno));
    }
    leftovers.temporaryOutput[0] = 0;
    removeWorkDir();
    if (!quiet) printf("%s: %s\n", output.c_str(), summary.c_str());
    return 0;
}

int inspect(CLI::App& app, int argc, char** argv) {
    InspectOptions options;
    describeCommand(app, "tarqen inspect [options] EXE", "Shows what EXE, an executable that tarqen built, carries: the build-time\n"
                         "settings and the table of its attached data.",
                    "0 sound, 1 not one of tarqen's executables or damaged, 2 internal failure.");
    app.allow_extras();
    app.add_option("EXE", options.executable)->group("");
    app.add_flag("--json", options.json, "the same as JSON, for scripts");
    app.add_flag("--verify", options.verify, "decode everything and check it as a start would");
    app.add_option("--extract", options.extractDir, "write the files into DIR, a new directory")
        ->option_text("DIR");
    app.parse(argc, argv);
    refuseExtras(app, "only one EXE can be inspected");
    if (options.executable.empty()) refuse("EXE is missing (see --help)");
    return inspectExecutable(options);
}

// The sources of one image, for tarqen_add_launcher(): the same checks and
// the same generation as a pack, so that CMake cannot build what the packer
// refuses.
int imageSources(CLI::App& app, int argc, char** argv) {
    ImageRequest request;
    ImageSourcePaths paths;
    std::string outputDir;
    describeCommand(app, "tarqen image-sources [options]", "Checks the build-time values and writes the generated sources of one image.",
                    "0 written, 1 a value is refused, 2 internal failure.");
    app.add_option("--product", request.product, "product name")->required();
    app.add_option("--version", request.version, "version text")->required();
    app.add_option("--file-version", request.fileVersion, "version block's version");
    app.add_option("--target-spec", request.targetSpec, "extraction directory at every start")->required();
    app.add_option("--manifest-name", request.manifestName, "the manifest's assembly name");
    app.add_option("--templates", paths.templates, "the image templates")->required();
    app.add_option("--icon-dir", paths.iconDir, "the icon's images")->required();
    app.add_option("--attached-data", paths.attachedData, "the attached data file");
    app.add_option("--output-dir", outputDir, "where the sources go")->required();
    app.parse(argc, argv);
    writeImageSources(checkImageSettings(request), paths, outputDir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setlocale(LC_CTYPE, "C.UTF-8");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, onInterrupt);
    // The command is the first argument; without one, it is pack.
    std::string command = "pack";
    for (const char* known : {"pack", "inspect", "sign", "image-sources"}) {
        if (argc > 1 && strcmp(argv[1], known) == 0) command = known;
    }
    bool named = argc > 1 && command == argv[1];
    CLI::App app{"", "tarqen " + command};
    std::string prefix = "tarqen " + command + ": ";
    int commandArgc = named ? argc - 1 : argc;
    char** commandArgv = named ? argv + 1 : argv;
    try {
        if (command == "inspect") return inspect(app, commandArgc, commandArgv);
        if (command == "sign") return sign(app, commandArgc, commandArgv);
        if (command == "image-sources") return imageSources(app, commandArgc, commandArgv);
        return pack(parsePackOptions(app, commandArgc, commandArgv));
    } catch (const CLI::Success&) {
        std::string help = app.help();
        while (!help.empty() && help.back() == '\n') help.pop_back();
        printf("%s\n", help.c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        fprintf(stderr, "%s%s (see --help)\n", prefix.c_str(), error.what());
        return 1;
    } catch (const PackError& error) {
        removeLeftovers();
        fprintf(stderr, "%s%s\n", prefix.c_str(), error.message.c_str());
        return error.exitCode;
    } catch (const std::exception& error) {
        removeLeftovers();
        fprintf(stderr, "%sinternal failure: %s\n", prefix.c_str(), error.what());
        return 2;
    }
}
