#include "packing.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_folder.h"
#include "attached_data_writer.h"
#include "counted.h"
#include "default_icon_art.h"
#include "entry_image.h"
#include "file_system.h"
#include "frame_planning.h"
#include "framed_attached_data_writer.h"
#include "icon_images.h"
#include "image_writer.h"
#include "import_check.h"
#include "installation.h"
#include "pack_error.h"
#include "payload_signing.h"
#include "process.h"
#include "temporary_file.h"
#include "work_area.h"

namespace {

std::string resolvedPath(const std::string& path) {
    std::string resolved = absolutePath(path);
    if (resolved.empty()) failInternally(path + ": cannot be resolved");
    return resolved;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

// A size in the summary: below a MiB in KiB, so that a small tool's payload
// and its compressed size do not both read 0.1 MiB.
std::string sizeText(uint64_t bytes) {
    if (bytes >= 1048576) return megabytes(bytes);
    char text[32];
    snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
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

// A warning for each import that will make a start fail, even with
// --quiet: it is no progress and no summary. With strict they refuse the
// pack instead, all of them named in its one line.
//
// A warning is the default because the check cannot know everything that a
// user's machine holds: a redistributable run time installed beside
// Windows, a driver's DLL, a plugin host's own DLLs. A pack for those still
// builds, and --strict makes the check a gate where the folder is meant to
// be complete (a release build).
void reportMissingImports(const std::vector<PackedFile>& files, bool strict) {
    std::vector<MissingImport> missing = findMissingImports(files);
    if (missing.empty()) return;
    if (strict) {
        std::string all;
        for (const MissingImport& import : missing) all += (all.empty() ? "" : "; ") + describeMissingImport(import);
        refuse(all + " (--strict)");
    }
    for (const MissingImport& import : missing) {
        fprintf(stderr, "tarqen pack: warning: %s\n", describeMissingImport(import).c_str());
    }
}

// An EXE whose version block names no product is named by its file, as
// its user knows it: tool.exe gives tool.
std::string productFromFileName(const std::string& entryPath) {
    size_t slash = lastPathSeparator(entryPath);
    std::string name = entryPath.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// What the entry decides: an EXE is started as the launcher's child, its
// subsystem is the launcher's unless --console or --windowed says
// otherwise, and its version block gives the product (else its file name
// does), the version and the file version that no option gives. A value
// that a DLL needs from the command line is asked for there. taken pairs
// each option filled in with where its value came from.
using TakenValues = std::vector<std::pair<std::string, std::string>>;
ImageRequest applyEntryDefaults(const PackOptions& options, const EntryImage& entry, const std::string& entryPath,
                                TakenValues& taken) {
    ImageRequest request = options.image;
    const char* required = " is required (see --help)";
    if (!entry.executable) {
        if (request.product.empty()) refuse(std::string("--product") + required);
        if (request.version.empty()) refuse(std::string("--version") + required);
        return request;
    }
    request.entryIsExecutable = true;
    if (!options.image.console && !options.windowed) request.console = entry.console;
    if (request.product.empty()) {
        bool named = !entry.productName.empty();
        request.product = named ? entry.productName : productFromFileName(entryPath);
        taken.emplace_back("--product", (named ? "the version block of " : "the file name of ") + entryPath);
    }
    if (request.version.empty()) {
        if (entry.productVersion.empty()) {
            refuse("--version is required: " + entryPath + " has no version block");
        }
        request.version = versionTextOf(entry.productVersion);
        taken.emplace_back("--version", "the version block of " + entryPath);
        if (request.fileVersion.empty()) request.fileVersion = entry.productVersion;
    }
    return request;
}

// checkImageSettings, whose refusal of a value taken from the EXE says where
// the value came from and how to give another.
ImageSettings checkEntryImageSettings(const ImageRequest& request, const TakenValues& taken) {
    try {
        return checkImageSettings(request);
    } catch (const PackError& error) {
        for (const auto& [option, source] : taken) {
            if (option != error.blamedOption) continue;
            refuseValue(option, error.message + " (taken from " + source + "; give " + option + ")");
        }
        throw;
    }
}

std::string percentOf(uint64_t part, uint64_t whole) {
    char text[32];
    snprintf(text, sizeof text, " (%.1f %%)", whole ? 100.0 * part / whole : 100.0);
    return text;
}

std::string growthText() {
    char text[16];
    snprintf(text, sizeof text, "%.2fx", maxFramedStreamGrowth);
    return text;
}

// The size cost of independent frames is the matches lost across their cuts.
// A count given on the command line is not measured, so the line names the
// cause; a picked count was measured against one frame.
void printFrameSummary(size_t frames, int windowLog, int requestedFrames, const std::optional<FramePick>& pick) {
    std::string window = megabytes(uint64_t(1) << frameWindowLog(windowLog, requestedFrames));
    if (!pick) {
        printf("parallel extraction: %zu independent frames, window at most %s each; they cannot refer to each "
               "other's bytes, so the stream is larger than one frame (pack without --parallel-extraction to "
               "compare)\n",
               frames, window.c_str());
    } else if (pick->frames < pick->allowedBySize) {
        printf("parallel extraction: %zu independent frames picked for this folder, window at most %s each; %d would "
               "make the stream more than %s the size of one frame\n",
               frames, window.c_str(), pick->frames + 1, growthText().c_str());
    } else {
        printf("parallel extraction: %zu independent frames picked for this folder, window at most %s each, the "
               "stream measured within %s the size of one frame\n",
               frames, window.c_str(), growthText().c_str());
    }
}

// A picked count of 1: the folder is too small for frames to pay, or two
// frames already cost too much size.
void printSequentialPick(const FramePick& pick) {
    printf("parallel extraction: 1 frame picked for this folder, so the image is the one packed without "
           "--parallel-extraction");
    if (pick.allowedBySize > 1) printf(": 2 frames would make the stream more than %s the size of one frame",
                                       growthText().c_str());
    printf("\n");
}

// A folder packed sequentially that --parallel-extraction would cut into
// frames: what a first start would gain, and at what size.
void printParallelHint(const FramePick& pick, uint64_t inputBytes) {
    printf("parallel extraction: not asked for; --parallel-extraction would cut this folder's %s into %d frames "
           "decoded at once, so that a first start decodes it in about 1/%d of the time, for a stream within %s "
           "of this one's size\n",
           sizeText(inputBytes).c_str(), pick.frames, pick.frames, growthText().c_str());
}

}  // namespace

int packApplication(const PackOptions& options) {
    auto started = std::chrono::steady_clock::now();
    int threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    std::optional<FramePick> pick;
    PathInfo info;
    std::vector<PackedFile> files;
    std::string attachedData;
    EntryImage entry;
    ImageSettings settings;
    if (options.attachedData.empty()) {
        files = scanAppFolder(options.appDir, options.entry);
        entry = readEntryImage(files.front().path);
        reportMissingImports(files, options.strict);
        TakenValues taken;
        ImageRequest request = applyEntryDefaults(options, entry, files.front().path, taken);
        settings = checkEntryImageSettings(request, taken);
        // A count of 1 is the sequential image itself.
        if (settings.extractionFramesPicked) {
            pick = pickExtractionFrames(files, options.windowLog, threads);
            settings.extractionWorkers = pick->frames > 1 ? pick->frames : 0;
        }
    } else {
        settings = checkImageSettings(options.image);
        info = pathInfo(options.attachedData);
        if (info.kind != PathKind::regularFile) {
            refuse(options.attachedData + ": the attached data file does not exist");
        }
        attachedData = resolvedPath(options.attachedData);
    }
    std::string output = options.output.empty() ? settings.product + ".exe" : options.output;
    checkOutput(output);
    // An EXE's own icon unless --icon gives one; tarqen's where it has none.
    std::vector<RgbaImage> icon;
    if (!options.icon.empty()) icon = {loadIconPicture(options.icon)};
    else if (!entry.icons.empty()) icon = entry.icons;
    else icon = {drawDefaultIcon()};
    std::string launcherImage = launcherImagePath(settings.console);

    // From here on files are written; all of them are leftovers until the rename.
    WorkArea area(output);
    const std::string& workDir = area.directory();
    const std::string& temporaryOutput = area.temporaryOutput();

    // A wrong password or PIN is found before the folder is compressed.
    std::optional<PreparedSigning> signing;
    if (options.signing.requested()) {
        signing = prepareSigning(options.signing, workDir, files.empty() ? "" : files.front().path);
    }
    size_t payloadSigned = 0;
    if (options.signPayload) payloadSigned = signPayloadFiles(files, *signing, workDir);
    std::string writtenOutput = signing ? workDir + "/unsigned.exe" : temporaryOutput;
    IconSet iconSet = makeIconSet(icon);

    uint64_t inputBytes = 0, attachedBytes = 0;
    size_t framesWritten = 0;
    bool terminal = !options.quiet && standardErrorIsTerminal();
    if (attachedData.empty()) {
        for (const PackedFile& file : files) inputBytes += file.size;
        attachedData = workDir + "/attached_data.bin";
        Progress progress(terminal, inputBytes);
        CompressionSettings compression{options.level, options.windowLog, threads};
        auto update = [&](uint64_t done) { progress.update(done); };
        if (settings.extractionWorkers) {
            FramedResult framed =
                writeFramedAttachedData(files, compression, settings.extractionWorkers, attachedData, update);
            attachedBytes = framed.length;
            framesWritten = framed.frames;
        } else {
            attachedBytes = writeAttachedData(files, compression, attachedData, update);
        }
        progress.finish("writing the executable");
        writePackedImage(launcherImage, settings, iconSet, attachedData, writtenOutput);
        progress.clear();
    } else {
        attachedBytes = inputBytes = info.size;
        writePackedImage(launcherImage, settings, iconSet, attachedData, writtenOutput);
    }
    std::string signature;
    if (signing) {
        std::string signedImage = workDir + "/signed.exe";
        signature = ", " + signImage(*signing, writtenOutput, signedImage, workDir);
        area.fillFrom(signedImage);
    }
    if (options.signPayload) signature += "; " + std::to_string(payloadSigned) + " PE files inside signed";
    area.finish();

    if (!options.quiet) {
        uint64_t imageSize = pathInfo(output).size;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The payload, what it became, and the launcher's code and resources
        // apart, so that a small tool's ratio is not the launcher's.
        std::string what = files.empty() ? "attached data of " + sizeText(attachedBytes)
                                         : counted(files.size(), "file") + ", " + sizeText(inputBytes) +
                                               " compressed to " + sizeText(attachedBytes) +
                                               percentOf(attachedBytes, inputBytes);
        std::string launcher = sizeText(imageSize > attachedBytes ? imageSize - attachedBytes : 0);
        printf("%s: %s, plus the launcher's %s: %s in %.1f s%s\n", output.c_str(), what.c_str(), launcher.c_str(),
               sizeText(imageSize).c_str(), seconds, signature.c_str());
        if (framesWritten) {
            printFrameSummary(framesWritten, options.windowLog, settings.extractionWorkers,
                              settings.extractionFramesPicked ? pick : std::nullopt);
        } else if (pick && !files.empty()) {
            printSequentialPick(*pick);
        } else if (!files.empty()) {
            // Measured only for the summary, after the image is written.
            FramePick possible = pickExtractionFrames(files, options.windowLog, threads);
            if (possible.frames > 1) printParallelHint(possible, inputBytes);
        }
    }
    return 0;
}

int writeAttachedDataFile(const AttachedDataOptions& options) {
    std::vector<PackedFile> files = scanAppFolder(options.appDir, options.entry);
    checkOutput(options.output);
    TemporaryFile temporary = TemporaryFile::createdBeside(options.output);
    CompressionSettings compression{options.level, PackOptions().windowLog,
                                    static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
    auto noProgress = [](uint64_t) {};
    if (options.frames) writeFramedAttachedData(files, compression, options.frames, temporary.path(), noProgress);
    else writeAttachedData(files, compression, temporary.path(), noProgress);
    if (!temporary.commitAs(options.output)) failInternally(options.output + ": cannot be written");
    return 0;
}
