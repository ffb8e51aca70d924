// Replays the playlist list files' fuzz seed corpus through the fuzz target: no clip
// outside its package, and a written list reads back unchanged. The target's entry is
// renamed here: this suite replays more than one target.
#include "support/FuzzCorpus.h"

#define LLVMFuzzerTestOneInput PlaylistListFuzzerTestOneInput
#include "../../fuzz/playlist_list_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

TEST(PlaylistListCorpus, EveryListStaysInItsPackageAndReadsBack) {
  EXPECT_GE(fuzz_corpus::replay("playlist", PlaylistListFuzzerTestOneInput), 8);
}
