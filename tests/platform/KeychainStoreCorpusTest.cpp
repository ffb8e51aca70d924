// Replays the keychain files' fuzz seed corpus through the fuzz target: whatever the
// files held, a secret set afterwards reads back and is not stored in clear.
#include "support/FuzzCorpus.h"

#include "../../fuzz/keychain_store_fuzzer.cpp"

TEST(KeychainStoreCorpus, EveryStoreLeavesAWorkingKeychain) {
  EXPECT_GE(fuzz_corpus::replay("keychain", LLVMFuzzerTestOneInput), 10);
}
