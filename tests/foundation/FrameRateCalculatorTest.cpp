#include "foundation/FrameRateCalculator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/ManualClock.h"

namespace {

using namespace std::chrono_literals;

// Time set by the test, absolutely or by steps.
struct SteppedClock {
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  std::chrono::steady_clock::duration at{};
  std::shared_ptr<Clock> clock() { return manual; }
  void set(std::chrono::steady_clock::duration to) {
    manual->advance(to - at);
    at = to;
  }
  void step(std::chrono::steady_clock::duration by) { set(at + by); }
};

}  // namespace

TEST(FrameRateCalculator, NothingBeforeTheFirstTick) {
  SteppedClock time;
  FrameRateCalculator meter("Video Mixer Source FPS", time.clock());
  time.step(30s);
  EXPECT_EQ(meter.runTime().count(), 0.0);
  EXPECT_EQ(meter.rate(), 0.0f);
  EXPECT_EQ(meter.name(), "Video Mixer Source FPS");
  EXPECT_EQ(meter.updateInterval(), FrameRateCalculator::Seconds(5.0));
  EXPECT_EQ(meter.period(), FrameRateCalculator::Seconds(10.0));

  EXPECT_FALSE(meter.tick());
  time.step(1500ms);
  EXPECT_DOUBLE_EQ(meter.runTime().count(), 1.5);
}

TEST(FrameRateCalculator, SteadyThirtyFramesPerSecond) {
  SteppedClock time;
  FrameRateCalculator meter("pixelFPS", time.clock());
  std::vector<int64_t> updates;  // frame numbers whose tick answered YES
  for (int64_t frame = 0; frame <= 30 * 31; ++frame) {
    time.set(std::chrono::nanoseconds(frame * 1'000'000'000 / 30));
    if (!meter.tick()) continue;
    updates.push_back(frame);
    // Entries over span: slightly above 30 by the formula.
    EXPECT_NEAR(meter.rate(), 30.0f, 0.5f) << "frame " << frame;
    EXPECT_GE(meter.rate(), 30.0f) << "frame " << frame;
  }
  // First at the first tick past 5 s, then every 151 frames (just over 5 s).
  ASSERT_EQ(updates.size(), 6u);
  EXPECT_EQ(updates[0], 151);
  for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_EQ(updates[i] - updates[i - 1], 151);
  EXPECT_NEAR(meter.runTime().count(), 31.0, 1e-6);
}

TEST(FrameRateCalculator, OneTickAfterALongPauseGivesNoInfiniteRate) {
  SteppedClock time;
  FrameRateCalculator meter("callbackFPS", time.clock());
  EXPECT_FALSE(meter.tick());
  time.step(20s);
  EXPECT_TRUE(meter.tick());  // the window holds this tick alone
  EXPECT_EQ(meter.rate(), 0.0f);
}

TEST(FrameRateCalculator, ShorterIntervalAndPeriod) {
  SteppedClock time;
  FrameRateCalculator meter("NDI", time.clock());
  meter.setUpdateInterval(1s);
  meter.setPeriod(2s);
  int updates = 0;
  for (int frame = 0; frame <= 100; ++frame) {  // 10 s at 10 fps
    time.set(frame * 100ms);
    if (meter.tick()) {
      ++updates;
      // Entries over span: (n + 1) / span, so a short window reads a little high.
      EXPECT_GE(meter.rate(), 10.0f);
      EXPECT_LT(meter.rate(), 11.0f);
    }
  }
  EXPECT_EQ(updates, 9);
}
