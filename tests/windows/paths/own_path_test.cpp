// The own path and the two canonicalisation steps, on real files under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include "own_path.h"
#include "process_run.h"

namespace {

std::wstring resolved(const std::wstring& source) {
    static wchar_t buffer[ownPathCapacity];
    wcscpy(buffer, source.c_str());
    resolveFinalPath(buffer, buffer, ownPathCapacity);
    return buffer;
}

std::wstring shortened(const std::wstring& path) {
    static wchar_t buffer[ownPathCapacity];
    wcscpy(buffer, path.c_str());
    shortenDirectoryPart(buffer, ownPathCapacity);
    return buffer;
}

std::wstring shortFormOf(const std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return length == 0 ? L"<none>" : std::wstring(buffer, length);
}

TEST(ResolveFinalPath, GivesTheStoredSpellingWithoutPrefixAndLeavesWhatCannotBeOpened) {
    std::wstring directory = freshScratchDirectory(L"final path") + L"\\Mixed Case";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    std::wstring file = directory + L"\\Tool.Exe";
    ASSERT_TRUE(writeWholeFile(file, "x"));
    std::wstring canonical = resolved(file);
    EXPECT_EQ(canonical.rfind(L"\\\\?\\", 0), std::wstring::npos) << narrowUtf8(canonical);
    EXPECT_EQ(canonical.substr(canonical.size() - 20), L"\\Mixed Case\\Tool.Exe");

    std::wstring lower = file;
    for (wchar_t& unit : lower) unit = towlower(unit);
    EXPECT_EQ(resolved(lower), canonical);
    EXPECT_EQ(resolved(L"\\\\?\\" + file), canonical);
    EXPECT_EQ(resolved(shortFormOf(file)), canonical);
    // A directory and a missing file come back as they were, prefix and all.
    EXPECT_EQ(resolved(directory), directory);
    EXPECT_EQ(resolved(L"\\\\?\\" + directory + L"\\missing.exe"), L"\\\\?\\" + directory + L"\\missing.exe");
}

TEST(ShortenDirectoryPart, ShortensTheDirectoryAndKeepsTheLastComponent) {
    std::wstring directory = freshScratchDirectory(L"short path") + L"\\A Long Directory Name";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    std::wstring shortDirectory = shortFormOf(directory);
    ASSERT_NE(shortDirectory, directory);
    EXPECT_EQ(shortened(directory + L"\\A Long File Name.exe"), shortDirectory + L"\\A Long File Name.exe");
    // A trailing backslash stays: the last component is empty.
    EXPECT_EQ(shortened(directory + L"\\"), shortDirectory + L"\\");
    // A missing directory keeps its long form.
    EXPECT_EQ(shortened(directory + L"\\Missing Part\\x.exe"), directory + L"\\Missing Part\\x.exe");
    EXPECT_EQ(shortened(L"no such file name.exe"), L"no such file name.exe");
}

TEST(OwnExecutablePath, BothVariantsAreCachedCanonicalForms) {
    const wchar_t* resolvedPath = getOwnExecutablePath(true);
    const wchar_t* plainPath = getOwnExecutablePath(false);
    EXPECT_EQ(getOwnExecutablePath(true), resolvedPath);
    EXPECT_EQ(getOwnExecutablePath(false), plainPath);
    EXPECT_EQ(std::wstring(resolvedPath), shortened(resolved(ownProgramPath())));
    EXPECT_EQ(std::wstring(plainPath), shortened(ownProgramPath()));
    EXPECT_EQ(std::wstring(getOwnModuleFileName()), ownProgramPath());
}

TEST(ContainingDirectory, CutsAtTheLastBackslash) {
    EXPECT_EQ(std::wstring(getContainingDirectory(L"C:\\A\\b.exe")), L"C:\\A");
    EXPECT_EQ(std::wstring(getContainingDirectory(L"b.exe")), L"b.exe");
    EXPECT_EQ(std::wstring(getContainingDirectory(L"\\b.exe")), L"");
    const wchar_t* inPlace = getContainingDirectory(L"C:\\A\\B\\c");
    EXPECT_EQ(std::wstring(getContainingDirectory(inPlace)), L"C:\\A");
}

}  // namespace
