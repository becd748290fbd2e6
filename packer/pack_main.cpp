// tarqen-pack: turns an application folder into one Windows executable.
//
//   tarqen-pack [options] APPDIR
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

#include "app_folder.h"
#include "attached_data_writer.h"
#include "default_icon_art.h"
#include "framed_attached_data_writer.h"
#include "icon_images.h"
#include "image_link.h"
#include "pack_error.h"
#include "target_spec_check.h"

#ifndef TARQEN_LINK_RECIPE
#error "TARQEN_LINK_RECIPE names the recipe file of the Windows build tree"
#endif

namespace {

const char* const usageText =
    "usage: tarqen pack [options] APPDIR\n"
    "Packs the application folder APPDIR into one Windows executable.\n"
    "\n"
    "  --entry NAME           the application DLL, relative to APPDIR (required)\n"
    "  --product NAME         product name (required)\n"
    "  --version X.Y.Z        version text (required)\n"
    "  --output FILE          the executable (default: <product>.exe here)\n"
    "  --file-version A.B.C.D version block's version (default: <version>.0)\n"
    "  --target-spec TEMPLATE extraction directory at every start (default:\n"
    "                         C:\\Program Files\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM})\n"
    "  --icon FILE            square PNG of at least 256 pixels (default: tarqen's)\n"
    "  --manifest-name NAME   the manifest's assembly name (default: the product)\n"
    "  --level N              zstd level, 1 to 22 (default 19)\n"
    "  --window-log N         zstd window 2^N bytes, 10 to 27 (default 27)\n"
    "  --threads N            compression threads (default: all cores)\n"
    "  --attached-data FILE   link this ready-made attached data; no APPDIR\n"
    "  --parallel-extraction[=N]\n"
    "                         N independent frames (2 to 64, default 4) that all\n"
    "                         cores extract at once; the stream grows a little\n"
    "  --quiet                no progress and no summary\n"
    "  --help                 this text\n"
    "\n"
    "The entry comes first in the executable, then every other file sorted by\n"
    "its relative name. Exit status: 0 packed, 1 bad input, 2 internal failure.\n";

struct Options {
    std::string appDir, entry, output, product, version, fileVersion, targetSpec, icon, manifestName, attachedData;
    int level = 19, windowLog = 27, threads = 0;
    bool quiet = false;
    int extractionFrames = 0;  // 0: one frame, the launcher extracts sequentially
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

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            fputs(usageText, stdout);
            exit(0);
        }
        if (argument == "--quiet" || argument == "-q") {
            options.quiet = true;
            continue;
        }
        // Its value is optional, so it never takes the next argument.
        if (argument == "--parallel-extraction") {
            options.extractionFrames = defaultExtractionFrames;
            continue;
        }
        if (argument.compare(0, 22, "--parallel-extraction=") == 0) {
            options.extractionFrames = parseNumber("--parallel-extraction", argument.substr(22), 2, maxExtractionFrames);
            continue;
        }
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0 || argument == "--") {
            if (argument == "--") {
                for (++i; i < argc; ++i) positional.push_back(argv[i]);
                break;
            }
            if (argument.size() > 1 && argument[0] == '-') refuse("unknown option " + argument + " (see --help)");
            positional.push_back(argument);
            continue;
        }
        std::string name = argument, value;
        size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        std::string* text = nullptr;
        int* number = nullptr;
        int low = 0, high = 0;
        if (name == "--entry") text = &options.entry;
        else if (name == "--output") text = &options.output;
        else if (name == "--product") text = &options.product;
        else if (name == "--version") text = &options.version;
        else if (name == "--file-version") text = &options.fileVersion;
        else if (name == "--target-spec") text = &options.targetSpec;
        else if (name == "--icon") text = &options.icon;
        else if (name == "--manifest-name") text = &options.manifestName;
        else if (name == "--attached-data") text = &options.attachedData;
        else if (name == "--level") number = &options.level, low = 1, high = 22;
        else if (name == "--window-log") number = &options.windowLog, low = 10, high = 27;
        else if (name == "--threads") number = &options.threads, low = 1, high = 256;
        else refuse("unknown option " + name + " (see --help)");
        if (equals == std::string::npos) {
            if (i + 1 >= argc) refuse(name + ": needs a value");
            value = argv[++i];
        }
        if (text) *text = value;
        else *number = parseNumber(name, value, low, high);
    }
    if (options.attachedData.empty()) {
        if (positional.size() != 1) refuse(positional.empty() ? "APPDIR is missing (see --help)" : "only one APPDIR can be packed");
        options.appDir = positional[0];
        while (options.appDir.size() > 1 && options.appDir.back() == '/') options.appDir.pop_back();
        if (options.entry.empty()) refuse("--entry is required (see --help)");
    } else if (!positional.empty()) {
        refuse("--attached-data takes no APPDIR");
    }
    if (options.product.empty()) refuse("--product is required (see --help)");
    if (options.version.empty()) refuse("--version is required (see --help)");
    return options;
}

// A.B.C.D, each part 0 to 65535.
bool parseFileVersion(const std::string& text, int (&parts)[4]) {
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos || end == start || end - start > 5) return false;
        std::string part = text.substr(start, end - start);
        if (part.find_first_not_of("0123456789") != std::string::npos) return false;
        parts[i] = std::stoi(part);
        if (parts[i] > 65535) return false;
        start = end + 1;
    }
    return true;
}

// Texts that go into string literals and resources: no control characters.
void checkText(const std::string& option, const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20) refuse(option + ": holds a control character");
    }
    std::u16string units;
    if (!utf8ToUtf16(text, units)) refuse(option + " " + text + ": is not valid UTF-8");
}

ImageSettings imageSettings(const Options& options) {
    ImageSettings settings{};
    settings.product = options.product;
    settings.version = options.version;
    settings.targetSpec = options.targetSpec.empty() ? "C:\\Program Files\\{PRODUCT}\\run_{PID}_{TIME_US}_{RANDOM}"
                                                     : options.targetSpec;
    settings.manifestName = options.manifestName.empty() ? options.product : options.manifestName;
    settings.extractionWorkers = options.extractionFrames;
    checkText("--product", settings.product);
    checkText("--version", settings.version);
    checkText("--manifest-name", settings.manifestName);
    // The product names the executable: <product>.exe is its original file name.
    checkWindowsName(settings.product + ".exe", "--product " + settings.product);
    if (settings.product.find('/') != std::string::npos) refuse("--product " + settings.product + ": holds a slash");
    checkTargetSpec(settings.targetSpec);
    if (options.fileVersion.empty()) {
        if (!parseFileVersion(settings.version + ".0", settings.fileVersion)) {
            refuse("--version " + settings.version + ": is not X.Y.Z, so the file version needs --file-version A.B.C.D");
        }
    } else if (!parseFileVersion(options.fileVersion, settings.fileVersion)) {
        refuse("--file-version " + options.fileVersion + ": must be A.B.C.D, each part 0 to 65535");
    }
    return settings;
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

// The size cost of independent frames is the matches lost across their cuts;
// only a pack without the option measures it, so the line names the cause.
void printFrameSummary(size_t frames, int windowLog, int requestedFrames) {
    printf("parallel extraction: %zu independent frames, window at most %s each; they cannot refer to each other's "
           "bytes, so the stream is larger than one frame (pack without --parallel-extraction to compare)\n",
           frames, megabytes(uint64_t(1) << frameWindowLog(windowLog, requestedFrames)).c_str());
}

int pack(const Options& options) {
    auto started = std::chrono::steady_clock::now();
    ImageSettings settings = imageSettings(options);
    std::string output = options.output.empty() ? settings.product + ".exe" : options.output;
    struct stat info;
    if (stat(directoryOf(output).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        refuse("--output " + output + ": the directory " + directoryOf(output) + " does not exist");
    }
    if (stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) refuse("--output " + output + ": is a directory");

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
    const char* temporaryRoot = getenv("TMPDIR");
    std::string workTemplate = std::string(temporaryRoot && *temporaryRoot ? temporaryRoot : "/tmp") + "/tarqen-pack.XXXXXX";
    if (!mkdtemp(workTemplate.data())) failInternally(workTemplate + ": the work directory cannot be made");
    snprintf(leftovers.workDir, sizeof leftovers.workDir, "%s", workTemplate.c_str());
    std::string workDir = workTemplate;
    std::string outputDir = directoryOf(output), outputName = output.substr(output.rfind('/') + 1);
    std::string temporaryOutput = outputDir + "/." + outputName + ".tmp" + std::to_string(getpid());
    snprintf(leftovers.temporaryOutput, sizeof leftovers.temporaryOutput, "%s", temporaryOutput.c_str());

    writeIconSet(icon, workDir);
    std::vector<ToolRun> parts = startImageParts(recipe, settings, workDir);

    uint64_t inputBytes = 0, attachedBytes = 0;
    size_t framesWritten = 0;
    bool terminal = !options.quiet && isatty(STDERR_FILENO);
    if (attachedData.empty()) {
        for (const PackedFile& file : files) inputBytes += file.size;
        attachedData = workDir + "/attached_data.bin";
        int threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        Progress progress(terminal, inputBytes);
        CompressionSettings compression{options.level, options.windowLog, threads};
        auto update = [&](uint64_t done) { progress.update(done); };
        if (options.extractionFrames) {
            FramedResult framed =
                writeFramedAttachedData(files, compression, options.extractionFrames, attachedData, update);
            attachedBytes = framed.length;
            framesWritten = framed.frames;
        } else {
            attachedBytes = writeAttachedData(files, compression, attachedData, update);
        }
        progress.finish("linking");
        linkImage(recipe, parts, workDir, attachedData, temporaryOutput);
        progress.clear();
    } else {
        attachedBytes = inputBytes = static_cast<uint64_t>(info.st_size);
        linkImage(recipe, parts, workDir, attachedData, temporaryOutput);
    }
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
        printf("%s: %s -> %s (%.1f %%) in %.1f s\n", output.c_str(), what.c_str(),
               megabytes(static_cast<uint64_t>(image.st_size)).c_str(),
               inputBytes ? 100.0 * image.st_size / inputBytes : 100.0, seconds);
        if (framesWritten) printFrameSummary(framesWritten, options.windowLog, options.extractionFrames);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setlocale(LC_CTYPE, "C.UTF-8");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, onInterrupt);
    try {
        return pack(parseOptions(argc, argv));
    } catch (const PackError& error) {
        removeLeftovers();
        fprintf(stderr, "tarqen pack: %s\n", error.message.c_str());
        return error.exitCode;
    } catch (const std::exception& error) {
        removeLeftovers();
        fprintf(stderr, "tarqen pack: internal failure: %s\n", error.what());
        return 2;
    }
}
