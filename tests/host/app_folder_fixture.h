// The folder that a host test packs: a fresh temporary root whose app/
// holds real PE files of Wine, each test's own root removed after it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.h"

class AppFolderTest : public ::testing::Test {
  protected:
    // stem names the temporary root; files are the files of Wine's PE folder
    // that app/ holds, the first of them under the name entryName.
    AppFolderTest(const char* stem, std::vector<std::string> files, std::string entryName)
        : stem_(stem), files_(std::move(files)), entryName_(std::move(entryName)) {}

    void SetUp() override {
        root = makeTemporaryDirectory(stem_);
        ASSERT_FALSE(root.empty());
        mkdir((root + "/app").c_str(), 0755);
        for (size_t i = 0; i < files_.size(); ++i) {
            const std::string& name = i == 0 ? entryName_ : files_[i];
            ASSERT_TRUE(writeFile(root + "/app/" + name, readFile(std::string(WINE_DLLS) + "/" + files_[i])));
        }
    }
    void TearDown() override { removeTree(root); }

    std::string root;

  private:
    const char* stem_;
    std::vector<std::string> files_;
    std::string entryName_;
};

// The usual one: Wine's version.dll as app/gui.dll.
class GuiDllFolderTest : public AppFolderTest {
  protected:
    explicit GuiDllFolderTest(const char* stem) : AppFolderTest(stem, {"version.dll"}, "gui.dll") {}
};
