// Replays the stored destination lists' fuzz seed corpus through the fuzz target: no
// password stays in the stored text, and a save and load keep the list.
#include "support/FuzzCorpus.h"

#define LLVMFuzzerTestOneInput destinationListFuzzOne
#include "../../fuzz/destination_list_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

TEST(DestinationListCorpus, EveryListLoadsWithoutStoredPasswords) {
  EXPECT_GE(fuzz_corpus::replay("destinations", destinationListFuzzOne), 8);
}
