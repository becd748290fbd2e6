// Environment changes reach the process environment and the tables of the
// real C runtimes loaded into this process, each read through its own
// _wgetenv.
#include <windows.h>

#include <gtest/gtest.h>

#include "environment.h"
#include "process_run.h"

namespace {

typedef wchar_t*(__cdecl* GetEnvironmentFunction)(const wchar_t*);

// Every runtime of the propagation list that Wine provides, loaded before
// the changes; msvcr120 is loaded only after a change.
const wchar_t* const listedRuntimes[] = {L"ucrtbase.dll", L"msvcrt.dll",   L"msvcr80.dll", L"msvcr90.dll",
                                         L"msvcr100.dll", L"msvcr110.dll"};
// Not on the list: it keeps the copy of the environment it took at its start.
const wchar_t* const unlistedRuntime = L"msvcr71.dll";
const wchar_t* const lateRuntime = L"msvcr120.dll";

// The runtime's own view of the variable; "<unset>" when it has none.
std::string runtimeValue(const wchar_t* runtime, const wchar_t* name) {
    HMODULE module = GetModuleHandleW(runtime);
    if (module == nullptr) return "<not loaded>";
    auto getEnvironment = reinterpret_cast<GetEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "_wgetenv")));
    if (getEnvironment == nullptr) return "<no _wgetenv>";
    const wchar_t* value = getEnvironment(name);
    return value == nullptr ? "<unset>" : narrowUtf8(value);
}

std::string processValue(const wchar_t* name) {
    wchar_t value[256];
    DWORD length = GetEnvironmentVariableW(name, value, 256);
    return length == 0 ? "<unset>" : narrowUtf8(value);
}

// Loads the runtime and makes it take its copy of the environment now.
void loadRuntime(const wchar_t* runtime) {
    ASSERT_NE(LoadLibraryW(runtime), nullptr) << narrowUtf8(runtime);
    runtimeValue(runtime, L"PATH");
}

TEST(Propagation, EveryChangeReachesEachLoadedRuntime) {
    for (const wchar_t* runtime : listedRuntimes) loadRuntime(runtime);
    loadRuntime(unlistedRuntime);
    const wchar_t* name = L"TARQEN_PROPAGATION";

    setEnvironmentEverywhere("TARQEN_PROPAGATION", L"first");
    EXPECT_EQ(processValue(name), "first");
    for (const wchar_t* runtime : listedRuntimes) EXPECT_EQ(runtimeValue(runtime, name), "first") << narrowUtf8(runtime);
    // Runtimes keep their own tables: one that is handed nothing sees nothing.
    EXPECT_EQ(runtimeValue(unlistedRuntime, name), "<unset>");

    // Loaded after the change, a runtime is handed nothing of it: what it
    // sees is the process environment that it copied at its start.
    loadRuntime(lateRuntime);
    EXPECT_EQ(runtimeValue(lateRuntime, name), "first");

    setEnvironmentEverywhere("TARQEN_PROPAGATION", L"second");
    for (const wchar_t* runtime : listedRuntimes) EXPECT_EQ(runtimeValue(runtime, name), "second") << narrowUtf8(runtime);
    EXPECT_EQ(runtimeValue(lateRuntime, name), "second");

    unsetEnvironmentEverywhere("TARQEN_PROPAGATION");
    EXPECT_EQ(processValue(name), "<unset>");
    for (const wchar_t* runtime : listedRuntimes) EXPECT_EQ(runtimeValue(runtime, name), "<unset>") << narrowUtf8(runtime);
    EXPECT_EQ(runtimeValue(lateRuntime, name), "<unset>");

    // Removing a variable that is not set is no failure.
    unsetEnvironmentEverywhere("TARQEN_PROPAGATION");
    EXPECT_EQ(runtimeValue(L"ucrtbase.dll", name), "<unset>");
}

TEST(EnvironmentCopy, EmptyAndUnsetReadAsNoValueAndTheLongestValueIsWhole) {
    SetEnvironmentVariableW(L"TARQEN_COPY", nullptr);
    EXPECT_EQ(getEnvironmentCopy(L"TARQEN_COPY"), nullptr);
    SetEnvironmentVariableW(L"TARQEN_COPY", L"");
    EXPECT_EQ(getEnvironmentCopy(L"TARQEN_COPY"), nullptr);
    // Windows holds 32767 units; Wine keeps 32766 of them. Whatever the
    // environment holds is read whole.
    std::wstring longest(32767, L'v');
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARQEN_COPY", longest.c_str()));
    static wchar_t held[65536];
    DWORD heldLength = GetEnvironmentVariableW(L"TARQEN_COPY", held, 65536);
    ASSERT_GE(heldLength, 32766u);
    wchar_t* copy = getEnvironmentCopy(L"TARQEN_COPY");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(wcslen(copy), wcslen(held));
    EXPECT_TRUE(wcscmp(copy, held) == 0);
}

// Bounds: what fits with its terminator is written, one unit more aborts
// (msvcrt's abort ends the process with 3).
TEST(BoundedText, FitsUpToCapacityMinusOneAndAbortsBeyond) {
    wchar_t buffer[40] = L"";
    widenAscii(buffer, std::string(39, 'n').c_str(), 40);
    EXPECT_EQ(std::wstring(buffer), std::wstring(39, L'n'));
    EXPECT_EXIT(({ wchar_t b[40] = L""; widenAscii(b, std::string(40, 'n').c_str(), 40); }),
                testing::ExitedWithCode(3), "");
    EXPECT_EXIT(setEnvironmentEverywhere(std::string(40, 'N').c_str(), L"v"), testing::ExitedWithCode(3), "");

    wchar_t appended[8] = L"ab";
    copyWideBounded(appended, L"cdefg", 8);
    EXPECT_EQ(std::wstring(appended), L"abcdefg");
    EXPECT_EXIT(({ wchar_t b[8] = L"ab"; copyWideBounded(b, L"cdefgh", 8); }), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(({ wchar_t b[8] = L""; copyWideBounded(b, nullptr, 8); }), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(({ wchar_t b[1] = {L'x'}; copyWideBounded(b, L"", 1); }), testing::ExitedWithCode(3), "");
}

}  // namespace
