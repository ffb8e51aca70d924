// Replays the team information fuzz seed corpus through the fuzz target: picture names
// stay inside their folder and a team's keys map back to the file's.
#include "support/FuzzCorpus.h"

#define LLVMFuzzerTestOneInput teamInfoFuzzOne
#include "../../fuzz/team_info_fuzzer.cpp"
#undef LLVMFuzzerTestOneInput

TEST(TeamInfoCorpus, EveryFileMapsOntoATeamAndBack) {
  EXPECT_GE(fuzz_corpus::replay("teaminfo", teamInfoFuzzOne), 6);
}
