// Transition manager: the ease-in curve on a stepped clock, completion and cut timing,
// the time-out and its log line, and what each drawing shows.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../support/LogCapture.h"
#include "../support/ManualClock.h"
#include "foundation/HXColor.h"
#include "mixer/HXTransitionManager.h"
#include "mixer/ImageRenderer.h"
#include "platform/NotificationCenter.h"

namespace {

using namespace std::chrono;

// Each test gets a fresh manager that reads a hand-stepped clock and posts to its own center, so
// elapsed times are exact and the notification counters start at zero.
struct TransitionFixture : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  NotificationCenter center;
  int completed = 0;
  int failed = 0;
  // Counts every TransitionCompleted notification posted through the center; the tests read
  // `completed` to see when, and how often, a transition finished.
  ScopedObserver completedObserver{center, center.addObserver("TransitionCompleted", nullptr,
                                                              [this](const Notification&) { ++completed; })};
  ScopedObserver failedObserver{center, center.addObserver("TransitionFailed", nullptr,
                                                           [this](const Notification&) { ++failed; })};
  // Declared after the clock and center because members initialise in declaration order, so both
  // exist when the manager takes them.
  HXTransitionManager manager{HXTransitionManager::Environment{clock, &center}};
  // 20 by 10, matching the fixed size `pixelAt` renders at.
  const Rect2D extent{{0, 0}, {20, 10}};
  CompositeImagePtr red = CompositeImage::withColor(HXColor{1, 0, 0, 1}, extent);
  CompositeImagePtr blue = CompositeImage::withColor(HXColor{0, 0, 1, 1}, extent);

  // Moves the clock to `start` plus `seconds` by advancing the difference from now. For example,
  // with the clock at start+0.1, `at(0.5, start)` advances 0.4 s. The tests only call it with
  // rising times.
  void at(double seconds, steady_clock::time_point start) {
    clock->advance(start + duration_cast<steady_clock::duration>(duration<double>(seconds)) - clock->now());
  }
  // The type is set first, then the out and in inputs; the defaults 1 and 2 are what the other
  // tests expect to read back.
  void startTransition(int32_t type, int32_t from = 1, int32_t to = 2) {
    manager.startTransitionWithType(type);
    manager.setTransitionOutInput(from);
    manager.setTransitionInInput(to);
  }
};

// BGRA of pixel (x, y) counted from the top left.
std::vector<uint8_t> pixelAt(const CompositeImagePtr& image, int x, int y) {
  const int w = 20, h = 10;
  // The buffer is 4 bytes per pixel with an 80-byte row stride.
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  ImageRenderer r;
  EXPECT_TRUE(r.render(*image, px.data(), w, h, std::size_t(w) * 4));
  // For (10, 5) the offset is (5·20+10)·4 = 440.
  const auto* p = &px[(std::size_t(y) * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(TransitionFixture, StartsAsIdleSwipeOfOneSecond) {
  EXPECT_EQ(manager.currentTransitionType(), HXTransitionManager::kSwipe);
  EXPECT_DOUBLE_EQ(manager.transitionTime(), 1.0);
  EXPECT_EQ(manager.transitionInInput(), 0);
  EXPECT_EQ(manager.transitionOutInput(), 0);
}

// At e = 0.5 the curve gives 1 − cos(0.3π) ≈ 0.412, so the red byte is about 255·0.588 ≈ 150. At e
// = 5/6, 0.6π·e reaches π/2 and the curve reaches 1, which is why the dissolve ends there and not
// at the one-second transition time.
TEST_F(TransitionFixture, DissolveFollowsEaseInCurveAndCompletesAfterFiveSixths) {
  const auto start = clock->now();
  startTransition(HXTransitionManager::kDissolve);
  for (double e : {0.1, 0.5, 0.8}) {
    at(e, start);
    const float expected = static_cast<float>(1.0 - std::cos(0.6 * std::numbers::pi * e));
    EXPECT_NEAR(HXTransitionManager::progress(e), expected, 1e-6) << e;
    auto out = manager.performTransitionFrom(red, blue);
    ASSERT_NE(out, nullptr) << e;
    // Red channel (BGRA index 2) falls with the progress.
    EXPECT_NEAR(pixelAt(out, 10, 5)[2], 255 * (1 - expected), 2.0) << e;
    EXPECT_EQ(completed, 0) << e;
  }
  // Just past five-sixths of a second no image comes back, one completion is posted and both
  // inputs are cleared.
  at(5.0 / 6.0 + 0.01, start);
  EXPECT_EQ(manager.performTransitionFrom(red, blue), nullptr);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(manager.transitionInInput(), 0);
  EXPECT_EQ(manager.transitionOutInput(), 0);
}

TEST_F(TransitionFixture, CutCompletesOnFirstIncomingFrame) {
  for (int32_t type : {HXTransitionManager::kCut, HXTransitionManager::kCustomCutPoint}) {
    // The counter is shared by both loop passes, so it is reset before each type.
    completed = 0;
    startTransition(type);
    clock->advance(milliseconds(16));
    // The incoming image itself is returned, not a mixed copy.
    EXPECT_EQ(manager.performTransitionFrom(red, blue), blue) << type;
    EXPECT_EQ(completed, 1) << type;
    EXPECT_EQ(manager.transitionInInput(), 0) << type;
  }
}

// A missing image on either side yields nothing and does not end the transition. The target input
// stays 2.
TEST_F(TransitionFixture, MissingImageGivesNothingWhileClockRuns) {
  startTransition(HXTransitionManager::kDissolve);
  EXPECT_EQ(manager.performTransitionFrom(nullptr, blue), nullptr);
  EXPECT_EQ(manager.performTransitionFrom(red, nullptr), nullptr);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(manager.transitionInInput(), 2);
}

// At 0, 0.3 and 0.7 s a custom transition draws nothing and posts no completion.
TEST_F(TransitionFixture, CustomTypeNeverDrawsNorCompletesByItself) {
  const auto start = clock->now();
  startTransition(HXTransitionManager::kCustom);
  for (double e : {0.0, 0.3, 0.7}) {
    at(e, start);
    EXPECT_EQ(manager.performTransitionFrom(red, blue), nullptr) << e;
  }
  EXPECT_EQ(completed, 0);
}

TEST_F(TransitionFixture, TimesOutAfterOneAndAHalfSecondsOncePerCheck) {
  LogCapture log;
  const auto start = clock->now();
  startTransition(HXTransitionManager::kDissolve, 1, 3);
  // Exactly 1.5 s is not yet a time-out; 1.51 s is.
  at(1.5, start);
  EXPECT_FALSE(manager.transitionTimedOut());
  EXPECT_EQ(failed, 0);
  at(1.51, start);
  EXPECT_TRUE(manager.transitionTimedOut());
  EXPECT_TRUE(manager.transitionTimedOut());
  // Each timed-out check posts a failure and logs once, so two checks give two of each. Inputs 1
  // and 3 appear in the log as Camera 1 and Camera 3.
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(log.count("Transition timed out: source: Camera 1 target: Camera 3"), 2);
  // The caller clears the IDs; the manager leaves them.
  EXPECT_EQ(manager.transitionInInput(), 3);
}

// A second start at 1.4 s resets the start time. At 2.0 s only 0.6 s has run, so there is no
// time-out even though 2.0 s is past 1.5 s from the first start, and the flash still draws.
TEST_F(TransitionFixture, RestartingRestartsTheClock) {
  const auto start = clock->now();
  startTransition(HXTransitionManager::kDissolve);
  at(1.4, start);
  startTransition(HXTransitionManager::kFlash);
  at(2.0, start);
  EXPECT_FALSE(manager.transitionTimedOut());
  EXPECT_NE(manager.performTransitionFrom(red, blue), nullptr);
  EXPECT_EQ(manager.currentTransitionType(), HXTransitionManager::kFlash);
}

// Calls the static drawing functions directly with an explicit progress, without a manager or
// clock.
TEST(TransitionDrawings, SwipeUncoversIncomingFromTheLeftAndFlashPassesThroughWhite) {
  const Rect2D extent{{0, 0}, {20, 10}};
  auto red = CompositeImage::withColor(HXColor{1, 0, 0, 1}, extent);
  auto blue = CompositeImage::withColor(HXColor{0, 0, 1, 1}, extent);
  // Bytes are in BGRA order, so red is {0, 0, 255, 255}.
  const std::vector<uint8_t> redPx{0, 0, 255, 255}, bluePx{255, 0, 0, 255}, whitePx{255, 255, 255, 255};
  struct Case {
    const char* name;
    CompositeImagePtr image;
    int x;
    std::vector<uint8_t> expected;
  };
  // At progress 0.5 the left column (x = 2) already shows blue while x = 18 still shows red.
  const Case cases[] = {
      {"swipe start", HXTransitionManager::swipe(red, blue, 0.0), 1, redPx},
      {"swipe middle, left", HXTransitionManager::swipe(red, blue, 0.5), 2, bluePx},
      {"swipe middle, right", HXTransitionManager::swipe(red, blue, 0.5), 18, redPx},
      {"swipe end", HXTransitionManager::swipe(red, blue, 1.0), 18, bluePx},
      {"flash start", HXTransitionManager::flash(red, blue, 0.0), 10, redPx},
      {"flash middle", HXTransitionManager::flash(red, blue, 0.5), 10, whitePx},
      {"flash end", HXTransitionManager::flash(red, blue, 1.0), 10, bluePx},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.image, nullptr) << c.name;
    // Row 5 is the middle row of the 10-pixel-high image.
    EXPECT_EQ(pixelAt(c.image, c.x, 5), c.expected) << c.name;
  }
}

}  // namespace
