// Replays the playlist list files' fuzz seed corpus through the fuzz target: no clip
// outside its package, and a written list reads back unchanged.
#include "support/FuzzCorpus.h"

#include "../../fuzz/playlist_list_fuzzer.cpp"

TEST(PlaylistListCorpus, EveryListStaysInItsPackageAndReadsBack) {
  EXPECT_GE(fuzz_corpus::replay("playlist", LLVMFuzzerTestOneInput), 8);
}
