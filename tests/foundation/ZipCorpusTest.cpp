#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/HXZipUtils.h"

namespace fs = std::filesystem;

// Replays the zip fuzzing corpus: whatever an archive holds, unpacking it leaves
// nothing outside the target folder and makes no symbolic link.
TEST(ZipCorpus, NothingLandsOutsideTheTarget) {
  const fs::path corpus = fs::path(STREVIO_SOURCE_DIR) / "fuzz/corpus/zip";
  std::set<std::string> extracted;
  int count = 0;
  for (const auto& seed : fs::directory_iterator(corpus)) {
    ++count;
    char tmpl[] = "/tmp/strevio-zipcorpus-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    if (HXZipUtils::extractNow(seed.path().string(), (root / "out").string()))
      extracted.insert(seed.path().filename().string());
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      EXPECT_FALSE(e.is_symlink()) << seed.path() << ": " << e.path();
      EXPECT_EQ(e.path().lexically_relative(root).begin()->string(), "out") << seed.path();
    }
    fs::remove_all(root);
  }
  EXPECT_GE(count, 10);
  // The safe archives still unpack.
  for (const char* ok : {"good.zip", "dotslash.zip", "dup.zip", "empty.zip"})
    EXPECT_TRUE(extracted.count(ok)) << ok;
  for (const char* refused : {"dotdot.zip", "absolute.zip", "symlink.zip", "backslash.zip", "fifo.zip",
                              "truncated.zip"})
    EXPECT_FALSE(extracted.count(refused)) << refused;
}
