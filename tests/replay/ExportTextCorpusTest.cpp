// Replays the export text fuzz seed corpus through the fuzz target: playlist entries
// stay inside their package, and progress percentages are finite and never negative.
#include "support/FuzzCorpus.h"

#include "../../fuzz/export_text_fuzzer.cpp"

TEST(ExportTextCorpus, EveryFileParsesSafely) {
  EXPECT_GE(fuzz_corpus::replay("exporttext", LLVMFuzzerTestOneInput), 5);
}
