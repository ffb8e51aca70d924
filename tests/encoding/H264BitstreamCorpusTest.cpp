// Replays the fuzz seed corpus (and every crash added to it) through the fuzz target's
// own entry point.
#include <gtest/gtest.h>

#include <filesystem>

#include "H264TestSupport.h"

#include "../../fuzz/h264_bitstream_fuzzer.cpp"

TEST(H264BitstreamCorpus, EveryFileIsParsedWithoutCrash) {
  const std::filesystem::path corpus = std::filesystem::path(STREVIO_SOURCE_DIR) / "fuzz/corpus/h264";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    auto bytes = h264test::readFile(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, 10);
}
