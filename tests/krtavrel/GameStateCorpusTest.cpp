// The game-state fuzz target's seed corpus (and every crash added to it), replayed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Renaming the entry point during the include compiles the fuzz target into this test, where it is
// called as gameStateFuzzOne.
#define LLVMFuzzerTestOneInput gameStateFuzzOne
#include "../../fuzz/game_state_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

#include "krtavrel/KRUtilities.h"

namespace {

TEST(GameStateCorpusTest, SeedsHoldTheTargetsProperties) {
  int files = 0;
  for (const auto& file :
       std::filesystem::directory_iterator(std::filesystem::path(STREVIO_SOURCE_DIR) / "fuzz/corpus/gamestate")) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.path().filename().string());
    testing::internal::CaptureStdout();
    // The target is expected to return 0 for every corpus file. Its printed output is captured and
    // discarded.
    EXPECT_EQ(gameStateFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    testing::internal::GetCapturedStdout();
    ++files;
  }
  // At least six files must have been replayed, so a missing or emptied corpus folder fails the
  // test.
  EXPECT_GE(files, 6);
  // Clears any subscriptions the target created so later tests start empty.
  KRN::Tavrel::KRUtilities::resetSubscriptions();
}

}  // namespace
