// Replays the sign-in parsers' fuzz seed corpus (and every crash added to it) through
// the fuzz target's own entry point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/login_parsers_fuzzer.cpp"

TEST(LoginParsersCorpus, EveryFileIsParsedWithoutCrash) {
  const std::filesystem::path corpus = std::filesystem::path(STREVIO_SOURCE_DIR) / "fuzz/corpus/login";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, 5);
}
