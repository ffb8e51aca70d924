// Replays the form data fuzz seed corpus through the fuzz target: file names stay in the
// data folder and only global elements are passed on.
#include "support/FuzzCorpus.h"

#define LLVMFuzzerTestOneInput formDataFuzzOne
#include "../../fuzz/form_data_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FormDataCorpus, EveryFileKeepsNamesInsideAndGlobalsGlobal) {
  EXPECT_GE(fuzz_corpus::replay("formdata", formDataFuzzOne), 6);
}
