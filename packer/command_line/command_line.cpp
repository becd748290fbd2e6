#include "command_line.h"

#include <string.h>

#include <memory>
#include <vector>

#include "file_system.h"
#include "frame_window.h"
#include "framed_attached_data_writer.h"
#include "pack_error.h"

namespace {

// The options that --help names inside another option's line, so that it
// fits a screen; --help-all lists them on lines of their own (the manual
// page is made from it).
const char* const moreOptionsGroup = "More options (--help-all)";

// The usage line first, then what the command does; the operand is named
// there, so it needs no section of its own.
class HelpFormatter : public CLI::Formatter {
  public:
    explicit HelpFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return ""; }
    std::string make_description(const CLI::App* app) const override {
        return "usage: " + usage_ + "\n" + app->get_description() + "\n";
    }
    // A flag's own value ("{4}") is said in its description.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        size_t open = name.find('{');
        if (open != std::string::npos) name.erase(open, name.find('}', open) + 1 - open);
        return name;
    }
    // An optional value is shown glued to the name, as it is given.
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string& text = option->get_option_text();
        if (!text.empty() && text[0] == '[') return text;
        return CLI::Formatter::make_option_opts(option);
    }
    // The hidden options' group comes after the visible one, which then ends
    // in a blank line besides the one before the footer: one is enough.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        listsMoreOptions_ = mode == CLI::AppFormatMode::All;
        std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
        size_t blanks;
        while ((blanks = help.find("\n\n\n")) != std::string::npos) help.erase(blanks, 1);
        return help;
    }
    // The group of more options shows with --help-all only.
    std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override {
        if (group == moreOptionsGroup && !listsMoreOptions_) return "";
        return CLI::Formatter::make_group(std::move(group), positional, std::move(options));
    }

  private:
    std::string usage_;
    // Set by make_help for the groups it makes in the same call.
    mutable bool listsMoreOptions_ = false;
};

// The help of every command fits a screen: one line per option, the
// defaults in the text, the exit statuses at the end.
void describeCommand(CLI::App& app, const std::string& usage, const std::string& description,
                     const std::string& exitStatus) {
    app.formatter(std::make_shared<HelpFormatter>(usage));
    app.description(description);
    // As with most tools, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Options begin with '-' on every host: CLI11 would read a Windows
    // build's "/path" operand as an option "/path".
    app.allow_windows_style_options(false);
    app.set_help_flag("-h,--help", "this text");
    app.set_help_all_flag("--help-all", "every option, those that --help names in other lines too")
        ->group(moreOptionsGroup);
    app.get_formatter()->column_width(28);
    app.get_formatter()->label("OPTIONS", "options");
    app.footer("Exit status: " + exitStatus);
}

// Its value only ever follows an '=': a flag with a value of its own never
// takes the next argument, which is the APPDIR or another option. Without
// '=N' the count is picked from the folder.
void addParallelExtractionOption(CLI::App& app, ImageRequest& request, const std::string& description) {
    app.add_flag("--parallel-extraction{" + std::string(pickedExtractionFrames) + "}", request.parallelExtraction,
                 description)
        ->option_text("[=N]");
}

// The count is taken only after '=' (above), so "--parallel-extraction 3"
// would make 3 an APPDIR; a number there is meant as the count unless a
// folder of that name exists.
void refuseSeparatedFrameCount(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--parallel-extraction") != 0) continue;
        std::string next = argv[i + 1];
        if (next.empty() || next.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pathInfo(next).kind == PathKind::directory) continue;
        refuse("--parallel-extraction " + next + ": the frame count goes after '=': --parallel-extraction=" + next);
    }
}

// An option that --help names in another option's line; --help-all lists
// it on a line of its own.
void addFoldedOption(CLI::App& app, const std::string& name, std::string& value, const std::string& valueText,
                     const std::string& description) {
    app.add_option(name, value, description)->option_text(valueText)->group(moreOptionsGroup);
}

// Options on the command line name a file or environment variable for the
// password or PIN: one given as an argument would show in process lists.
void addSigningOptions(CLI::App& app, SigningOptions& signing, std::vector<std::string>& secretOnCommandLine) {
    // Three lines of --help for the two kinds of key: the options that go
    // with one are named in its line.
    app.add_option("--sign-cert", signing.certificate, "sign with this key; password: --sign-password-file/-env")
        ->option_text("FILE.pfx");
    addFoldedOption(app, "--sign-password-file", signing.passwordFile, "FILE", "the .pfx password: the first line of FILE");
    addFoldedOption(app, "--sign-password-env", signing.passwordEnvironment, "NAME", "the .pfx password: the variable NAME");
    app.add_option("--sign-pkcs11-module", signing.pkcs11Module, "or a token's key: --sign-key URI, --sign-pin-file/-env")
        ->option_text("PATH");
    addFoldedOption(app, "--sign-key", signing.keyUri, "URI", "the token's key (pkcs11: URI, without the PIN)");
    addFoldedOption(app, "--sign-cert-file", signing.certificateFile, "FILE",
                    "certificate chain, PEM or DER (default: the token's)");
    addFoldedOption(app, "--sign-pin-file", signing.pinFile, "FILE", "the token's PIN: the first line of FILE");
    addFoldedOption(app, "--sign-pin-env", signing.pinEnvironment, "NAME", "the token's PIN: the variable NAME");
    // One server per option, tried in the order given.
    app.add_option("--timestamp-url", signing.timestampUrls, "time-stamp server, tried in order; repeatable")
        ->option_text("URL")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--sign-password,--password", secretOnCommandLine)->group("")->expected(0, 1);
    app.add_option("--sign-pin,--pin", secretOnCommandLine)->group("")->expected(0, 1);
}

void refuseCommandLinePassword(const std::vector<std::string>& secretOnCommandLine, const CLI::App& app) {
    if (app.count("--sign-pin")) {
        refuse("the PIN is never taken from the command line; use --sign-pin-file or --sign-pin-env");
    }
    if (!secretOnCommandLine.empty() || app.count("--sign-password")) {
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

}  // namespace

PackOptions parsePackCommand(CLI::App& app, int argc, char** argv) {
    PackOptions options;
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
    app.add_option("--entry", options.entry, "application DLL or EXE, relative to APPDIR (required)")
        ->option_text("NAME");
    app.add_option("--product", options.image.product, "product name (DLL: required; EXE: ProductName or file name)")
        ->option_text("NAME");
    app.add_option("--version", options.image.version, "version text (required; an EXE's product version)")
        ->option_text("X.Y.Z");
    app.add_option("--output", options.output, "the executable (default: <product>.exe here)")->option_text("FILE");
    app.add_option("--file-version", options.image.fileVersion, "version block's version (default: <version>, padded to 4)")
        ->option_text("A.B.C.D");
    app.add_option("--target-spec", options.image.targetSpec,
                   "extraction directory (default {CACHE_DIR}\\{PRODUCT}\\run_...)")
        ->option_text("TEMPLATE");
    app.add_option("--execution-level", options.image.executionLevel,
                   "asInvoker (default), highestAvailable, requireAdministrator")
        ->option_text("LEVEL");
    app.add_flag("--console", options.image.console, "console subsystem, --windowed GUI (default: an EXE's own)");
    // Named in --console's line, so that the help still fits a screen.
    app.add_flag("--windowed", options.windowed, "GUI subsystem, also for a console EXE")->group(moreOptionsGroup);
    app.add_option("--icon", options.icon, "square PNG, 256 pixels or more (default: EXE's or tarqen's)")
        ->option_text("FILE");
    app.add_option("--manifest-name", options.image.manifestName, "manifest's assembly name (default: from product)")
        ->option_text("NAME");
    app.add_option("--level", level, "zstd level, 1 to 22 (default 19)")->option_text("N");
    app.add_option("--window-log", windowLog, "zstd window 2^N bytes, 10 to 27 (default 27)")->option_text("N");
    app.add_option("--threads", threads, "compression threads (default: all cores)")->option_text("N");
    app.add_option("--attached-data", options.attachedData, "pack ready-made attached data; no APPDIR")
        ->option_text("FILE");
    // For CMake's route, which packs attached data whose first file is an
    // EXE: a folder's entry says so itself.
    app.add_flag("--entry-exe", options.image.entryIsExecutable, "with --attached-data: its first file is an EXE")
        ->group(moreOptionsGroup);
    addParallelExtractionOption(app, options.image, "N frames (2 to 64; default from APPDIR) extracted at once");
    app.add_flag("--cache", options.image.cache, "starts keep the extraction, checked, named by {CONTENT_ID}");
    addSigningOptions(app, options.signing, passwordOnCommandLine);
    app.add_flag("--sign-payload", options.signPayload, "sign the folder's unsigned DLLs and EXEs too");
    app.add_flag("--strict", options.strict, "refuse a DLL import that neither APPDIR nor Windows has");
    app.add_flag("-q,--quiet", options.quiet, "no progress and no summary");
    refuseSeparatedFrameCount(argc, argv);
    app.parse(argc, argv);
    refuseExtras(app, "only one APPDIR can be packed");
    refuseCommandLinePassword(passwordOnCommandLine, app);

    options.level = parseNumber("--level", level, 1, 22);
    options.windowLog = parseNumber("--window-log", windowLog, smallestWindowLog, largestWindowLog);
    if (app.count("--threads")) options.threads = parseNumber("--threads", threads, 1, 256);
    if (options.attachedData.empty()) {
        if (positional.empty()) refuse("APPDIR is missing (see --help)");
        if (positional.size() > 1) refuse("only one APPDIR can be packed");
        options.appDir = positional[0];
        while (options.appDir.size() > 1 && isPathSeparator(options.appDir.back())) options.appDir.pop_back();
        if (options.entry.empty()) refuse("--entry is required (see --help)");
    } else if (!positional.empty()) {
        refuse("--attached-data takes no APPDIR");
    }
    if (options.image.entryIsExecutable && options.attachedData.empty()) {
        refuse("--entry-exe goes with --attached-data; an APPDIR's entry tells it");
    }
    if (options.image.console && options.windowed) refuse("--console and --windowed exclude each other");
    // An EXE entry may give them (applyEntryDefaults); it is read once the folder is.
    if (!options.attachedData.empty() && options.image.product.empty()) refuse("--product is required (see --help)");
    if (!options.attachedData.empty() && options.image.version.empty()) refuse("--version is required (see --help)");
    checkSigningOptions(options.signing);
    if (options.signPayload && !options.signing.requested()) {
        refuse("--sign-payload needs a key to sign with: --sign-cert FILE.pfx or --sign-pkcs11-module PATH");
    }
    if (options.signPayload && !options.attachedData.empty()) {
        refuse("--sign-payload signs the files of an APPDIR; --attached-data has none");
    }
    if (options.strict && !options.attachedData.empty()) {
        refuse("--strict checks the imports of an APPDIR's files; --attached-data has none");
    }
    return options;
}

SignRequest parseSignCommand(CLI::App& app, int argc, char** argv) {
    SignRequest request;
    std::vector<std::string> passwordOnCommandLine;
    describeCommand(app, "tarqen sign [options] EXE", "Signs EXE, an executable that tarqen built, with Authenticode.",
                    "0 signed, 1 bad input (nothing is written then), 2 internal failure.");
    app.allow_extras();
    app.add_option("EXE", request.executable)->group("");
    app.add_option("--output", request.output, "the signed executable (default: EXE itself)")->option_text("FILE");
    addSigningOptions(app, request.signing, passwordOnCommandLine);
    app.add_flag("-q,--quiet", request.quiet, "no summary");
    app.parse(argc, argv);
    checkSigningAvailable();
    // Before the operands: a password given as one may have taken the EXE.
    refuseCommandLinePassword(passwordOnCommandLine, app);
    refuseExtras(app, "only one EXE can be signed");
    if (request.executable.empty()) refuse("EXE is missing (see --help)");
    if (!request.signing.requested()) {
        refuse("--sign-cert FILE.pfx or --sign-pkcs11-module PATH is required (see --help)");
    }
    checkSigningOptions(request.signing);
    if (request.output.empty()) request.output = request.executable;
    return request;
}

InspectOptions parseInspectCommand(CLI::App& app, int argc, char** argv) {
    InspectOptions options;
    describeCommand(app, "tarqen inspect [options] EXE", "Shows what EXE, an executable that tarqen built, carries: the build-time\n"
                         "settings, the tarqen that made it and what its files add up to.",
                    "0 sound, 1 not one of tarqen's executables or damaged, 2 internal failure.");
    app.allow_extras();
    app.add_option("EXE", options.executable)->group("");
    app.add_flag("--files", options.files, "also the table of the files and the signatures of the\n"
                                           "PE files inside");
    app.add_flag("--json", options.json, "everything, the files included, as JSON, for scripts");
    app.add_flag("--verify", options.verify, "decode everything and check it as a start would, and\n"
                                             "the signatures of the PE files inside");
    app.add_flag("--sbom", options.sbom, "a CycloneDX 1.5 bill of materials (JSON) on stdout");
    app.add_option("--extract", options.extractDir, "write the files into DIR, a new directory")
        ->option_text("DIR");
    app.parse(argc, argv);
    refuseExtras(app, "only one EXE can be inspected");
    if (options.sbom && (options.json || !options.extractDir.empty())) {
        refuse("--sbom writes the bill of materials alone; not with --json or --extract");
    }
    if (options.executable.empty() && !options.extractDir.empty()) {
        refuse("EXE is missing: --extract took " + options.extractDir + " as its DIR (--extract DIR EXE)");
    }
    if (options.executable.empty()) refuse("EXE is missing (see --help)");
    return options;
}

ImageRequest parseCheckImageCommand(CLI::App& app, int argc, char** argv) {
    ImageRequest request;
    describeCommand(app, "tarqen check-image [options]", "Checks the build-time values of one image, for CMake.",
                    "0 sound, 1 a value is refused, 2 internal failure.");
    app.add_option("--product", request.product, "product name")->required();
    app.add_option("--version", request.version, "version text")->required();
    app.add_option("--file-version", request.fileVersion, "version block's version");
    app.add_option("--target-spec", request.targetSpec, "extraction directory at every start")->required();
    app.add_option("--manifest-name", request.manifestName, "the manifest's assembly name");
    app.add_option("--execution-level", request.executionLevel, "the manifest's requested execution level");
    app.add_flag("--console", request.console, "for the console subsystem");
    app.add_flag("--entry-exe", request.entryIsExecutable, "the application is an EXE, started as the child");
    addParallelExtractionOption(app, request, "for parallel extraction of N frames");
    app.add_flag("--cache", request.cache, "for starts that keep their extraction");
    app.parse(argc, argv);
    return request;
}

AttachedDataOptions parseAttachedDataCommand(CLI::App& app, int argc, char** argv) {
    AttachedDataOptions options;
    std::string level = "19", frames;
    describeCommand(app, "tarqen attached-data [options] APPDIR",
                    "Writes the attached data that a pack of APPDIR links, for CMake.",
                    "0 written, 1 bad input, 2 internal failure.");
    app.add_option("APPDIR", options.appDir)->required()->group("");
    app.add_option("--entry", options.entry, "application DLL or EXE, relative to APPDIR")->required();
    app.add_option("--output", options.output, "the attached data file")->required();
    app.add_option("--level", level, "zstd level, 1 to 22 (default 19)");
    app.add_option("--parallel-extraction", frames, "N independent frames (2 to 64)");
    app.parse(argc, argv);
    options.level = parseNumber("--level", level, 1, 22);
    if (!frames.empty() && frames != "0") options.frames = parseNumber("--parallel-extraction", frames, 2, 64);
    while (options.appDir.size() > 1 && isPathSeparator(options.appDir.back())) options.appDir.pop_back();
    return options;
}
