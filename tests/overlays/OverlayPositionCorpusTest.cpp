// Replays the position files' fuzz seed corpus through the fuzz target: finite frames,
// and a written position reads back unchanged.
#include "support/FuzzCorpus.h"

#include "../../fuzz/overlay_position_fuzzer.cpp"

TEST(OverlayPositionCorpus, EveryFileLoadsAndReadsBackUnchanged) {
  EXPECT_GE(fuzz_corpus::replay("position", LLVMFuzzerTestOneInput), 6);
}
