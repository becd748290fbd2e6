// The expansion of target specs, driven in real child processes so that the
// environment, the argument vector and an abort are what a run meets.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <regex>

#include "child_start.h"
#include "environment.h"
#include "file_tree.h"
#include "process_run.h"
#include "target_spec.h"

namespace {

const unsigned abortExitCode = 3;
const wchar_t* const coordinationVariables[] = {L"TARQEN_ONEFILE_PARENT", L"TARQEN_ONEFILE_START",
                                                L"TARQEN_ONEFILE_TIME_US", L"TARQEN_ONEFILE_RANDOM"};

std::string variableLine(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return narrowUtf8(name) + "=" + (length == 0 ? std::string("<unset>") : narrowUtf8(value));
}

// Child side: one expansion, then what it returned and what it published.
int expandInChild(size_t capacity, const wchar_t* templateText) {
    std::wstring output(capacity + 1, L'\0');
    bool expanded = expandTargetSpec(output.data(), templateText, capacity);
    printf("%d|%s\n", expanded ? 1 : 0, narrowUtf8(output.c_str()).c_str());
    printf("pid=%lu", GetCurrentProcessId());
    for (const wchar_t* name : coordinationVariables) printf(" %s", variableLine(name).c_str());
    printf("\n");
    return 0;
}

// Child side: starts this program again with argv0 as element 0 of its
// command line, so that element 0 differs from the module's own path.
int spawnAs(const wchar_t* argv0, int argc, wchar_t** argv) {
    std::wstring line = quoteArgument(argv0);
    for (int i = 0; i < argc; ++i) line += L" " + quoteArgument(argv[i]);
    return static_cast<int>(runOwnProgramWithOurHandles(line.data(), 99));
}

struct Expansion {
    ProcessResult process;
    std::string resultLine;     // "1|output" or "0|output"; empty when none was printed
    std::string variablesLine;  // "pid=... TARQEN_ONEFILE_PARENT=..."
    std::string pid;
};

// A copy of this program named name, in a folder of copies of its own, so
// that a child's module path ends in a name of the test's choosing.
std::wstring programCopy(const std::wstring& name) {
    static const std::wstring folder = freshScratchDirectory(L"program-copies");
    std::wstring copy = folder + L"\\" + name;
    if (!pathExists(copy)) CopyFileW(ownProgramPath().c_str(), copy.c_str(), TRUE);
    return copy;
}

// Runs one expansion in a child whose coordination variables are exactly
// those given (all others removed); argv0, when given, is element 0; the
// child is program (this program by default).
Expansion expand(const std::wstring& templateText, size_t capacity,
                 const std::map<std::wstring, std::wstring>& variables = {}, const std::wstring& argv0 = L"",
                 const std::wstring& program = ownProgramPath()) {
    ProcessOptions options;
    for (const wchar_t* name : coordinationVariables) options.environment[name] = L"";
    for (const auto& [name, value] : variables) options.environment[name] = value;
    std::vector<std::wstring> arguments = {program};
    if (!argv0.empty()) arguments.insert(arguments.end(), {L"--spawn-as", argv0});
    arguments.insert(arguments.end(), {L"--expand", std::to_wstring(capacity), templateText});
    Expansion e;
    e.process = runProcess(commandLineOf(arguments), options);
    const std::string& out = e.process.standardOutput;
    size_t firstEnd = out.find("\r\n");
    if (firstEnd != std::string::npos) {
        e.resultLine = out.substr(0, firstEnd);
        size_t secondEnd = out.find("\r\n", firstEnd + 2);
        e.variablesLine = out.substr(firstEnd + 2, secondEnd - firstEnd - 2);
        std::smatch m;
        if (std::regex_search(e.variablesLine, m, std::regex("pid=(\\d+)"))) e.pid = m[1];
    }
    return e;
}

std::string shellFolder(int folder) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return "<none>";
    return narrowUtf8(path);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct ExpansionCase {
    const char* description;
    std::wstring templateText;
    size_t capacity;
    std::map<std::wstring, std::wstring> variables;
    std::wstring argv0;
    // "1|output" or "0|output" with <pid>, <home>, <cache> and <copies>
    // standing for the child's id, the user's folders and the folder of the
    // program's copies; "abort" for an abort.
    std::string expected;
    // The file name of the copy of this program that expands (programCopy);
    // empty for this program itself.
    std::wstring program = L"";
};

const std::wstring parent = L"TARQEN_ONEFILE_PARENT";
const std::wstring timeUs = L"TARQEN_ONEFILE_TIME_US";
const std::wstring randomPart = L"TARQEN_ONEFILE_RANDOM";
const std::wstring start = L"TARQEN_ONEFILE_START";

// A temporary folder of units units in all, as TMP or TEMP.
std::wstring temporaryFolderOf(size_t units) {
    return L"C:\\" + std::wstring(units - 3, L't');
}

const std::wstring tmp = L"TMP";
const std::wstring temp = L"TEMP";
const std::wstring profile = L"USERPROFILE";
const std::wstring programAndParts = L"{PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}";

std::vector<ExpansionCase> expansionCases() {
    std::wstring longName(2000, L'N');
    return {
        // The worked examples.
        {"host run's target spec", L"C:\\Program Files\\Velmora\\Quisset\\run_{PID}_{TIME_US}_{RANDOM}", 4096,
         {{parent, L"4242"}, {timeUs, L"071593"}, {randomPart, L"IQHFT9HQGrI"}}, L"",
         "1|C:\\Program Files\\Velmora\\Quisset\\run_4242_071593_IQHFT9HQGrI"},
        {"{TEMP}\\x", L"{TEMP}\\x", 4096, {{L"TMP", L"C:\\Users\\u1\\AppData\\Local\\Temp\\"}}, L"",
         "1|C:\\Users\\u1\\AppData\\Local\\Temp\\x"},
        {"{HOME}", L"{HOME}", 4096, {}, L"", "1|<home>"},
        {"{CACHE_DIR}\\c", L"{CACHE_DIR}\\c", 4096, {}, L"", "1|<cache>\\c"},
        // The program's placeholders are its own module path, whatever name
        // element 0 gives it: typed bare, or another program's path.
        {"program of ...\\Tool.EXE", programAndParts, 4096, {}, L"", "1|<copies>\\Tool.EXE|<copies>\\Tool|<copies>",
         L"Tool.EXE"},
        {"program started as Tool", programAndParts, 4096, {}, L"Tool",
         "1|<copies>\\Tool.EXE|<copies>\\Tool|<copies>", L"Tool.EXE"},
        {"program started as C:\\Apps\\Other.exe", programAndParts, 4096, {}, L"C:\\Apps\\Other.exe",
         "1|<copies>\\Tool.EXE|<copies>\\Tool|<copies>", L"Tool.EXE"},
        {"{PROGRAM_BASE} keeps another extension", L"{PROGRAM_BASE}", 4096, {}, L"", "1|<copies>\\tool.bin",
         L"tool.bin"},
        {"restarted name", L"a{b{PID}c", 4096, {{parent, L"17"}}, L"", "1|a17c"},
        {"unterminated name is dropped", L"x{PID", 4096, {}, L"", "1|x"},
        {"empty template", L"", 4096, {}, L"", "1|"},
        // Letter case and unknown names.
        {"names in any letter case", L"{product}-{Time_Us}-{version}{FILE_VERSION}{Product_Version}", 4096,
         {{timeUs, L"000042"}}, L"", "1|Velmora-000042-1.2.271.2.271.2.27"},
        {"empty name", L"a{}b", 4096, {}, L"", "0|a"},
        {"unknown name", L"x{PATH}y", 4096, {}, L"", "0|x"},
        {"name with a blank", L"{PID }", 4096, {}, L"", "0|"},
        {"name longer than its buffer", L"a{" + longName + L"}b", 4096, {}, L"", "0|a"},
        {"closing brace outside a placeholder", L"a}b{PID}}", 4096, {{parent, L"5"}}, L"", "1|a}b5}"},
        // {PID}.
        {"{PID} without a parent is the own id", L"{PID}", 4096, {}, L"", "1|<pid>"},
        {"{PID} keeps leading zeros", L"{PID}", 4096, {{parent, L"007"}}, L"", "1|007"},
        {"{PID} with a sign", L"{PID}", 4096, {{parent, L"+17"}}, L"", "abort"},
        {"{PID} with a leading blank", L"{PID}", 4096, {{parent, L" 17"}}, L"", "abort"},
        // The C runtime's digit class and its number parsing take these.
        {"{PID} with fullwidth digits", L"{PID}", 4096, {{parent, L"\uFF11\uFF17"}}, L"", "abort"},
        {"{PID} with Arabic-Indic digits", L"{PID}", 4096, {{parent, L"1\u0667"}}, L"", "abort"},
        {"{PID} with a superscript digit", L"{PID}", 4096, {{parent, L"1\u00B2"}}, L"", "abort"},
        // Capacity edges: a literal fails, a value aborts.
        {"literals fill capacity - 1", L"abc", 4, {}, L"", "1|abc"},
        {"one literal too many", L"abcd", 4, {}, L"", "0|abc"},
        {"value fills capacity - 1", L"{PRODUCT}", 8, {}, L"", "1|Velmora"},
        {"value one unit too long", L"{PRODUCT}", 7, {}, L"", "abort"},
        // Folder rule.
        {"{TEMP} ends without a backslash", L"[{TEMP}]", 4096, {{tmp, L"C:\\t\\"}}, L"", "1|[C:\\t]"},
        {"{TEMP} of the root", L"{TEMP}\\x", 4096, {{tmp, L"C:\\"}}, L"", "1|C:\\x"},
        // A temporary folder that cannot begin a target directory fails: none
        // can be had, it is relative (the system would complete it with the
        // current directory) or it does not fit.
        {"C:\\{TEMP} of 303 units, which the system does not give", L"C:\\{TEMP}", 4096,
         {{tmp, temporaryFolderOf(303)}}, L"", "0|C:\\"},
        {"{TEMP} of 4,094 units", L"{TEMP}", 4096, {{tmp, temporaryFolderOf(4094)}}, L"", "0|"},
        {"{TEMP} of 5,000 units", L"{TEMP}", 4096, {{tmp, temporaryFolderOf(5000)}}, L"", "0|"},
        {"{TEMP} that does not fit", L"a\\\\{TEMP}", 6, {{tmp, L"C:\\temp"}}, L"", "0|a\\\\"},
        {"{TEMP} of a relative TMP", L"x{TEMP}", 4096, {{tmp, L"relative_tmp"}}, L"", "0|x"},
        {"{TEMP} of a TMP on the current drive", L"{TEMP}", 4096, {{tmp, L"\\rooted_tmp"}}, L"", "0|"},
        {"{TEMP} of a TMP in a drive's current directory", L"{TEMP}", 4096, {{tmp, L"C:drive_tmp"}}, L"", "0|"},
        {"a relative TMP is not passed over for TEMP", L"{TEMP}", 4096, {{tmp, L"relative_tmp"}, {temp, L"C:\\t"}},
         L"", "0|"},
        {"{TEMP} of a relative TEMP without TMP", L"{TEMP}", 4096, {{tmp, L""}, {temp, L"relative_tmp"}}, L"", "0|"},
        {"{TEMP} of a relative profile without TMP and TEMP", L"{TEMP}", 4096,
         {{tmp, L""}, {temp, L""}, {profile, L"relative_profile"}}, L"", "0|"},
        // Fully qualified forms pass as the system gives them.
        {"{TEMP} of the profile without TMP and TEMP", L"{TEMP}", 4096,
         {{tmp, L""}, {temp, L""}, {profile, L"C:\\users\\u1"}}, L"", "1|C:\\users\\u1"},
        {"{TEMP} with slashes", L"{TEMP}", 4096, {{tmp, L"C:/t/u"}}, L"", "1|C:\\t\\u"},
        {"{TEMP} in the \\\\?\\ form", L"{TEMP}", 4096, {{tmp, L"\\\\?\\C:\\t"}}, L"", "1|\\\\?\\C:\\t"},
        {"{TEMP} on a share", L"{TEMP}", 4096, {{tmp, L"\\\\server\\share\\t"}}, L"",
         "1|\\\\server\\share\\t"},
        {"{HOME} drops the template's backslashes only before it", L"x\\\\{HOME}", 4096, {}, L"", "1|x\\\\<home>"},
        // The same placeholder twice reads what the first one published.
        {"{TIME_US} twice", L"{TIME_US}{TIME_US}", 4096, {{timeUs, L"123456"}}, L"", "1|123456123456"},
        // Inherited per-run values must have the shape the launcher draws.
        {"TIME_US of six digits", L"{TIME_US}", 4096, {{timeUs, L"000000"}}, L"", "1|000000"},
        {"TIME_US of five digits", L"{TIME_US}", 4096, {{timeUs, L"12345"}}, L"", "abort"},
        {"TIME_US of seven digits", L"{TIME_US}", 4096, {{timeUs, L"1234567"}}, L"", "abort"},
        {"TIME_US with a letter", L"{TIME_US}", 4096, {{timeUs, L"12345a"}}, L"", "abort"},
        {"TIME_US leading elsewhere", L"{TIME_US}", 4096, {{timeUs, L"x\\..\\..\\elsewhere"}}, L"", "abort"},
        {"RANDOM of the alphabet", L"{RANDOM}", 4096, {{randomPart, L"Az09-_Az09-"}}, L"", "1|Az09-_Az09-"},
        {"RANDOM of ten characters", L"{RANDOM}", 4096, {{randomPart, L"IQHFT9HQGr"}}, L"", "abort"},
        {"RANDOM of twelve characters", L"{RANDOM}", 4096, {{randomPart, L"IQHFT9HQGrIA"}}, L"", "abort"},
        {"RANDOM with a backslash", L"{RANDOM}", 4096, {{randomPart, L"IQHFT9\\..\\I"}}, L"", "abort"},
        {"RANDOM with a plus (not base64url)", L"{RANDOM}", 4096, {{randomPart, L"IQHFT9HQG+I"}}, L"", "abort"},
        {"START of one digit", L"{TIME}", 4096, {{start, L"1"}}, L"", "1|1"},
        {"START of twenty digits", L"{TIME}", 4096, {{start, L"00000000000000000001"}}, L"",
         "1|00000000000000000001"},
        {"START of twenty-one digits", L"{TIME}", 4096, {{start, L"123456789012345678901"}}, L"", "abort"},
        {"START with a minus", L"{TIME}", 4096, {{start, L"-1"}}, L"", "abort"},
    };
}

TEST(ExpandTargetSpec, ExpandsFailsOrAbortsAsEachTemplateDemands) {
    std::string home = shellFolder(CSIDL_PROFILE), cache = shellFolder(CSIDL_LOCAL_APPDATA);
    std::string copies = narrowUtf8(directoryOf(programCopy(L"Tool.EXE")));
    for (const ExpansionCase& c : expansionCases()) {
        SCOPED_TRACE(c.description);
        Expansion e = expand(c.templateText, c.capacity, c.variables, c.argv0,
                             c.program.empty() ? ownProgramPath() : programCopy(c.program));
        if (c.expected == "abort") {
            EXPECT_EQ(e.process.exitCode, abortExitCode);
            EXPECT_EQ(e.resultLine, "");
            continue;
        }
        std::string expected = replaceAll(replaceAll(replaceAll(c.expected, "<pid>", e.pid), "<home>", home),
                                          "<cache>", cache);
        expected = replaceAll(expected, "<copies>", copies);
        EXPECT_EQ(e.process.exitCode, 0u);
        EXPECT_EQ(e.resultLine, expected);
    }
}

// A folder or program path that does not fit the room left fails, where
// other values abort: a path cut to fit would be another one. The whole
// program path must fit, also where only its folder is inserted.
TEST(ExpandTargetSpec, FolderAndProgramPathsThatDoNotFitFail) {
    std::wstring program = ownProgramPath();
    std::string home = shellFolder(CSIDL_PROFILE), cache = shellFolder(CSIDL_LOCAL_APPDATA);
    const struct {
        const wchar_t* templateText;
        size_t valueUnits;
        std::string value;
    } cases[] = {
        {L"{PROGRAM}", program.size(), narrowUtf8(program)},
        {L"{PROGRAM_DIR}", program.size(), narrowUtf8(directoryOf(program))},
        {L"{HOME}", widenUtf8(home).size(), home},
        {L"{CACHE_DIR}", widenUtf8(cache).size(), cache},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrowUtf8(c.templateText));
        EXPECT_EQ(expand(c.templateText, c.valueUnits + 1).resultLine, "1|" + c.value);
        Expansion cut = expand(c.templateText, c.valueUnits);
        EXPECT_EQ(cut.process.exitCode, 0u);
        EXPECT_EQ(cut.resultLine, "0|");
    }
}

const std::regex drawnRandom("[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]");

// A start without per-run values draws them, publishes each before use, and
// a second occurrence reads what the first one published.
TEST(ExpandTargetSpec, DrawsAndPublishesMissingPerRunValues) {
    Expansion e = expand(L"{RANDOM}_{RANDOM}_{TIME_US}_{TIME_US}_{TIME}", 4096);
    ASSERT_EQ(e.process.exitCode, 0u);
    std::smatch m;
    std::string line = e.resultLine;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("1\\|(.{11})_\\1_(\\d{6})_\\2_(\\d{18})"))) << line;
    EXPECT_TRUE(std::regex_match(m[1].str(), drawnRandom));
    EXPECT_EQ(e.variablesLine, "pid=" + e.pid + " TARQEN_ONEFILE_PARENT=<unset> TARQEN_ONEFILE_START=" +
                                   m[3].str() + " TARQEN_ONEFILE_TIME_US=" + m[2].str() +
                                   " TARQEN_ONEFILE_RANDOM=" + m[1].str());
}

// An inherited value is used as it is and nothing new is published.
TEST(ExpandTargetSpec, InheritedValuesAreUsedAndNothingIsDrawn) {
    Expansion e = expand(L"{TIME}_{TIME_US}_{RANDOM}", 4096,
                         {{start, L"134116992000715930"}, {timeUs, L"071593"}, {randomPart, L"IQHFT9HQGrI"}});
    EXPECT_EQ(e.resultLine, "1|134116992000715930_071593_IQHFT9HQGrI");
    EXPECT_EQ(e.variablesLine, "pid=" + e.pid +
                                   " TARQEN_ONEFILE_PARENT=<unset> TARQEN_ONEFILE_START=134116992000715930"
                                   " TARQEN_ONEFILE_TIME_US=071593 TARQEN_ONEFILE_RANDOM=IQHFT9HQGrI");
}

// A value set to the empty text counts as unset: a new one is drawn. (The
// harness removes variables given as empty, so this runs in this process.)
TEST(ExpandTargetSpec, EmptyInheritedValueIsDrawnAfresh) {
    SetEnvironmentVariableW(L"TARQEN_ONEFILE_RANDOM", L"");
    wchar_t output[64] = L"";
    ASSERT_TRUE(expandTargetSpec(output, L"{RANDOM}", 64));
    EXPECT_TRUE(std::regex_match(narrowUtf8(output), drawnRandom)) << narrowUtf8(output);
    unsetEnvironmentEverywhere("TARQEN_ONEFILE_RANDOM");
}

TEST(RandomPart, SeedOneGivesTheKnownText) {
    wchar_t text[randomPartUnits + 1];
    encodeRandomPart(1, text);
    EXPECT_EQ(narrowUtf8(text), "IQHFT9HQGrI");
}

TEST(RandomPart, DrawnPartsAndMicrosecondsKeepTheirShape) {
    for (int draw = 0; draw < 300; ++draw) {
        unsetEnvironmentEverywhere("TARQEN_ONEFILE_RANDOM");
        unsetEnvironmentEverywhere("TARQEN_ONEFILE_TIME_US");
        wchar_t output[64] = L"";
        ASSERT_TRUE(expandTargetSpec(output, L"{RANDOM} {TIME_US}", 64));
        std::string text = narrowUtf8(output);
        ASSERT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048] \\d{6}"))) << text;
    }
    unsetEnvironmentEverywhere("TARQEN_ONEFILE_RANDOM");
    unsetEnvironmentEverywhere("TARQEN_ONEFILE_TIME_US");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && wcscmp(argv[1], L"--spawn-as") == 0) return spawnAs(argv[2], argc - 3, argv + 3);
    if (argc == 4 && wcscmp(argv[1], L"--expand") == 0) return expandInChild(wcstoul(argv[2], nullptr, 10), argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
