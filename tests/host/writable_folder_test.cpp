#include "core/writable_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace moravel {
namespace {

namespace fs = std::filesystem;

class WritableFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("moravel-writable-" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(WritableFolder, CreatesAMissingFolderAndLeavesNoProbeBehind) {
  const fs::path folder = root_ / "a" / "b";
  EXPECT_EQ(folderWriteError(folder.string()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(WritableFolder, SaysWhyAFolderCannotBeUsed) {
  const fs::path file = root_ / "plain-file";
  std::ofstream(file) << "x";
  // A file where the folder or one of its parents should be.
  EXPECT_TRUE(folderWriteError(file.string()).has_value());
  EXPECT_TRUE(folderWriteError((file / "below").string()).has_value());
  // Read-only and full disks are exercised against the real executable (desktop tests).
}

}  // namespace
}  // namespace moravel
