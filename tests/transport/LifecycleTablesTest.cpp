// The legal steps of the recorder's, the stream session's and a muxer output's lifecycles.
#include <gtest/gtest.h>

#include "audio/RecorderState.h"
#include "support/LifecycleTable.h"
#include "transport/MuxerState.h"
#include "transport/StreamerState.h"

namespace {

// In the recorder's table Failed leads only to Stopping. Stopped is reached from Stopping, or
// straight from Starting when there is nothing to stream, and Running never goes back to Starting.
TEST(LifecycleTablesTest, Recorder) {
  using S = RecorderState;
  // The first list names every state of the type; the second lists the steps expected to be legal,
  // each as a from, to pair.
  expectLegalStepsExactly<S>({S::Stopped, S::Starting, S::Running, S::Stopping, S::Failed},
                             {
                                 {S::Stopped, S::Starting},
                                 {S::Starting, S::Running},
                                 {S::Starting, S::Stopped},   // nothing to stream
                                 {S::Starting, S::Stopping},  // a stop during the set-up
                                 {S::Running, S::Stopping},
                                 {S::Running, S::Failed},
                                 {S::Failed, S::Stopping},
                                 {S::Stopping, S::Stopped},
                             });
}

// Draining, Stopping and Failed may step to themselves, so repeating them is legal. Running is
// re-entered only from Reconnecting, and Failed, reachable from every other state, leads only to
// itself.
TEST(LifecycleTablesTest, StreamSession) {
  using S = StreamerState;
  expectLegalStepsExactly<S>({S::Running, S::Draining, S::Stopping, S::Reconnecting, S::Failed},
                             {
                                 {S::Running, S::Draining},
                                 {S::Running, S::Stopping},
                                 {S::Running, S::Reconnecting},
                                 {S::Running, S::Failed},
                                 {S::Draining, S::Draining},
                                 {S::Draining, S::Stopping},
                                 {S::Draining, S::Failed},
                                 {S::Stopping, S::Stopping},
                                 {S::Stopping, S::Failed},
                                 {S::Reconnecting, S::Running},
                                 {S::Reconnecting, S::Draining},
                                 {S::Reconnecting, S::Stopping},
                                 {S::Reconnecting, S::Failed},
                                 {S::Failed, S::Failed},  // a later reason replaces the first
                             });
}

// A muxer output leaves AwaitingHeader only for Streaming or Stopped and may move between
// Streaming and Reopened repeatedly. Stopped has no step out.
TEST(LifecycleTablesTest, MuxerOutput) {
  using S = MuxerState;
  expectLegalStepsExactly<S>({S::AwaitingHeader, S::Streaming, S::Reopened, S::Stopped},
                             {
                                 {S::AwaitingHeader, S::Streaming},
                                 {S::AwaitingHeader, S::Stopped},
                                 {S::Streaming, S::Reopened},
                                 {S::Streaming, S::Stopped},
                                 {S::Reopened, S::Streaming},
                                 {S::Reopened, S::Stopped},
                             });
}

}  // namespace
