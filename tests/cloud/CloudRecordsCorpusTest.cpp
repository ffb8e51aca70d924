// Replays the cloud answers' fuzz seed corpus through the fuzz target.
#include "support/FuzzCorpus.h"

#define LLVMFuzzerTestOneInput cloudRecordsFuzzOne
#include "../../fuzz/cloud_records_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

TEST(CloudRecordsCorpus, EveryAnswerIsBuiltWithoutCrash) {
  EXPECT_GE(fuzz_corpus::replay("cloud", cloudRecordsFuzzOne), 10);
}
