// Replays the stored settings' fuzz seed corpus through the fuzz target: unreadable files
// are kept aside and a later write reads back.
#include "support/FuzzCorpus.h"

#include "../../fuzz/stored_settings_fuzzer.cpp"

TEST(StoredSettingsCorpus, EveryFileLoadsAndStaysWritable) {
  EXPECT_GE(fuzz_corpus::replay("settings", LLVMFuzzerTestOneInput), 8);
}
