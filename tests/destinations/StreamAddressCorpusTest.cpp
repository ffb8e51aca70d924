// Replays the stream addresses' fuzz seed corpus through the fuzz target: no masker
// leaves a credential, and credentials never change the host an address reaches.
#include "support/FuzzCorpus.h"

#define LLVMFuzzerTestOneInput streamAddressFuzzOne
#include "../../fuzz/stream_address_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

TEST(StreamAddressCorpus, EveryAddressIsMaskedAndBuiltSafely) {
  EXPECT_GE(fuzz_corpus::replay("address", streamAddressFuzzOne), 12);
}
