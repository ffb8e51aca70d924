// The legal steps of the network input's connection lifecycle.
#include <gtest/gtest.h>

#include "capture/HXRtmpConnectionState.h"
#include "support/LifecycleTable.h"

namespace {

TEST(RtmpConnectionStateTest, LegalSteps) {
  using S = HXRtmpConnectionState;
  expectLegalStepsExactly<S>({S::Idle, S::Connected, S::StoppingIdle, S::StoppingConnected},
                             {
                                 {S::Idle, S::Connected},               // the reader opened the stream
                                 {S::Connected, S::Idle},               // disconnect
                                 {S::Idle, S::StoppingIdle},            // shutdown begins
                                 {S::Connected, S::StoppingConnected},  // shutdown begins
                                 {S::StoppingIdle, S::StoppingConnected},
                                 {S::StoppingConnected, S::StoppingIdle},  // disconnect during a shutdown
                                 {S::StoppingIdle, S::Idle},               // shutdown ends
                                 {S::StoppingConnected, S::Idle},
                             });
}

}  // namespace
