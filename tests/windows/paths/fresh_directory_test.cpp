// The fresh directory's levels against another start's removal, in one
// process: a second thread stands for the other start, making and removing
// an empty level on the way as fast as it can, so that the removal keeps
// landing between this start's look at the level and its creation below it.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fresh_directory.h"
#include "process_run.h"

namespace {

TEST(FreshDirectory, MakesALevelRemovedUnderItAgainAndRemovesWhatItMade) {
    std::wstring scratch = freshScratchDirectory(L"fresh-directory");
    std::wstring level = scratch + L"\\contested";
    std::atomic<bool> racing{true};
    std::thread otherStart([&] {
        while (racing) {
            CreateDirectoryW(level.c_str(), nullptr);
            RemoveDirectoryW(level.c_str());
        }
    });
    int failures = 0;
    for (int i = 0; i < 2000; ++i) {
        std::wstring directory = level + L"\\product\\run_" + std::to_wstring(i);
        if (!createFreshDirectory(directory.c_str())) {
            ++failures;
            continue;
        }
        RemoveDirectoryW(directory.c_str());
        removeCreatedLevels();
    }
    racing = false;
    otherStart.join();
    EXPECT_EQ(failures, 0);
    // The other start's last removal, or this one's, took the contested level.
    RemoveDirectoryW(level.c_str());
    EXPECT_FALSE(pathExists(level + L"\\product"));
}

// Another start's sweep lists the product level (a listing holds it open
// without delete sharing) just as this start removes it: the removal waits
// for the listing's end instead of leaving the levels to nobody.
TEST(FreshDirectory, RemovesALevelThatAnotherStartIsListing) {
    std::wstring scratch = freshScratchDirectory(L"fresh-directory-listed");
    std::wstring top = scratch + L"\\top", product = top + L"\\product";
    std::wstring directory = product + L"\\run_1";
    ASSERT_TRUE(createFreshDirectory(directory.c_str()));
    ASSERT_TRUE(RemoveDirectoryW(directory.c_str()));
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((product + L"\\*").c_str(), &found);
    ASSERT_NE(listing, INVALID_HANDLE_VALUE);
    std::thread otherStart([&] {
        Sleep(50);
        FindClose(listing);
    });
    removeCreatedLevels();
    otherStart.join();
    EXPECT_FALSE(pathExists(product));
    EXPECT_FALSE(pathExists(top));
}

}  // namespace
