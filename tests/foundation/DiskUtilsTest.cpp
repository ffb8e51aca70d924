/*
 * Exercises HXDiskUtils on a fresh temporary folder for each fixture test: byte-count texts,
 * recursive folder sizes and free space, and deletion by extension, by age and of everything.
 * SetUp makes the folder, TearDown removes it, and write() creates any parent folders before
 * writing a file of the given size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/HXDiskUtils.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {
class DiskUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/strevio-disk-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl and returns it; the result is copied into root_ before
    // tmpl goes out of scope.
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& rel, size_t bytes) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << std::string(bytes, 'x');
  }
  fs::path root_;
};
}  // namespace

// Units step up only above 1024 bytes, and TB is the largest: 2^51 bytes prints as 2048 TB.
TEST(DiskUtils, ByteTexts) {
  const struct {
    float bytes;
    const char* text;
  } cases[] = {
      {1024, "1024.00 bytes"},
      {1536, "1.50 KB"},
      {0, "0.00 bytes"},
      {1.5f * 1024 * 1024 * 1024, "1.50 GB"},
      {std::ldexp(1.0f, 51), "2048.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HXDiskUtils::convertBytesToString(c.bytes), c.text);
}

TEST_F(DiskUtilsTest, SizesAndFreeSpace) {
  write("a", 100);
  write("sub/b", 50);
  LogCapture log;
  EXPECT_EQ(HXDiskUtils::detectFolderSizeOnDiskForPath(root_.string()), 150.0f);
  EXPECT_TRUE(log.contains("Total size for folder (" + root_.string() + ") is: 150.00 bytes"));
  // A missing folder sizes to 0, while free space for a missing path is -1.
  EXPECT_EQ(HXDiskUtils::detectFolderSizeOnDiskForPath((root_ / "none").string()), 0.0f);
  EXPECT_GT(HXDiskUtils::detectFreeSpaceOnDriveForPath(root_.string()), 0.0f);
  EXPECT_EQ(HXDiskUtils::detectFreeSpaceOnDriveForPath((root_ / "none").string()), -1.0f);
}

TEST_F(DiskUtilsTest, CleanUps) {
  write("keep.ZIP", 1);
  write("drop.zip", 1);
  write("deep/drop.zip", 1);
  write("keep.txt", 1);
  // Extension matching is case-sensitive and reaches subfolders.
  EXPECT_TRUE(HXDiskUtils::emptyFolderAtPathWithFileExtension(root_.string(), "zip"));
  EXPECT_TRUE(fs::exists(root_ / "keep.ZIP"));
  EXPECT_TRUE(fs::exists(root_ / "keep.txt"));
  EXPECT_FALSE(fs::exists(root_ / "drop.zip"));
  EXPECT_FALSE(fs::exists(root_ / "deep/drop.zip"));

  write("old/file", 1);
  write("new", 1);
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(root_ / "old/file", now - std::chrono::hours(13));
  // Only files older than the cut-off go; their folder stays.
  EXPECT_TRUE(HXDiskUtils::emptyFolderAtPathOlderThan(root_.string(), now - std::chrono::hours(12)));
  EXPECT_FALSE(fs::exists(root_ / "old/file"));
  EXPECT_TRUE(fs::exists(root_ / "old"));
  EXPECT_TRUE(fs::exists(root_ / "new"));

  // Emptying a folder keeps the folder itself.
  EXPECT_TRUE(HXDiskUtils::emptyFolderAtPath((root_ / "old").string()));
  EXPECT_TRUE(fs::is_directory(root_ / "old"));
  EXPECT_TRUE(HXDiskUtils::emptyFolderAtPath(root_.string()));
  EXPECT_TRUE(fs::is_empty(root_));
}
