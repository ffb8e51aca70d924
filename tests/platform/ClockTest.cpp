// The system clock's waits: a deadline already past, a stop already true, and a stop
// set by another thread that wakes the waiter long before its deadline; and the manual
// clock the other suites step, in both kinds.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "support/ManualClock.h"

using namespace std::chrono_literals;

TEST(Clock, SystemWaitEndsAtAPastDeadlineOrAStopAlreadyTrue) {
  auto clock = Clock::system();
  EXPECT_FALSE(clock->waitUntil(clock->now() - 1s, [] { return false; }));
  EXPECT_TRUE(clock->waitFor(1h, [] { return true; }));
}

TEST(Clock, WakeEndsASystemWaitOnceItsStopHolds) {
  auto clock = Clock::system();
  std::atomic<bool> stop{false};
  auto waiter = std::async(std::launch::async, [&] { return clock->waitFor(1h, [&] { return stop.load(); }); });
  stop = true;
  clock->wake();
  EXPECT_TRUE(waiter.get());
}

TEST(ManualClock, BlockingWaitsEndWhenTheTestStepsPastThem) {
  auto clock = std::make_shared<ManualClock>();
  auto waiter = std::async(std::launch::async, [&] { clock->sleepFor(5s); });
  ASSERT_EQ(clock->waitBlocked(60s), std::chrono::milliseconds(5000));
  clock->advance(4s);
  ASSERT_EQ(clock->waitBlocked(60s), std::chrono::milliseconds(5000));  // still waiting
  ASSERT_TRUE(clock->advanceToNextWake(60s));
  waiter.get();
  EXPECT_EQ(clock->elapsed(), 5s);

  std::atomic<bool> stop{false};
  auto stopped = std::async(std::launch::async, [&] { return clock->waitFor(1h, [&] { return stop.load(); }); });
  ASSERT_TRUE(clock->waitBlocked(60s));
  stop = true;
  clock->wake();
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(clock->elapsed(), 5s);
}

TEST(ManualClock, AdvancingWaitsMoveTimeAtOnceAndAreRecorded) {
  ManualClock clock(ManualClock::Waits::Advance);
  std::vector<size_t> seen;
  clock.onSleep = [&](size_t n) { seen.push_back(n); };
  const auto start = clock.now();
  clock.sleepFor(250ms);
  EXPECT_TRUE(clock.waitFor(1s, [] { return true; }));  // stopped: no time passes
  clock.sleepFor(2s);
  EXPECT_EQ(clock.now() - start, 2250ms);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{250ms, 2000ms}));
  EXPECT_EQ(seen, (std::vector<size_t>{1, 2}));
  clock.setStepPerReading(1s);
  EXPECT_EQ(clock.now() - start, 3250ms);
  EXPECT_EQ(clock.now() - start, 4250ms);
}
