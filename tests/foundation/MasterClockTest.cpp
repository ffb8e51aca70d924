/*
 * Tests the master clock, which wraps a clock source and gives times in a requested timescale. It
 * also gives total and live elapsed clocks, measured from the marks set by markStreamStart and
 * markStreamGoLive. A manual source lets each test set and advance the time by hand. Elapsed
 * clocks are given only in 48000 and 60000, and read as unset until a start is marked and after a
 * reset.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <vector>

#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "support/LogCapture.h"

namespace {

// The fixture defaults to a source at 600000 in timescale 60000, that is 10 seconds, and initOnce
// builds the clock over it.
struct ClockFixture {
  explicit ClockFixture(int32_t timescale = 60000, int64_t value = 600000)
      : source(std::make_shared<HXManualClockSource>(timescale, value)),
        clock(HXAVClockReference::initOnce(source)) {}
  std::shared_ptr<HXManualClockSource> source;
  std::shared_ptr<HXAVClockReference> clock;
};

// A value of 0 with a timescale of 0 is how an unset or refused time reads.
void expectUnset(const MediaTime& t) {
  EXPECT_EQ(t.value, 0);
  EXPECT_EQ(t.timescale, 0);
}

}  // namespace

TEST(MasterClock, ElapsedClocksAreZeroBeforeAnyStart) {
  ClockFixture f;
  ASSERT_TRUE(f.clock);
  for (int32_t ts : {48000, 60000}) {
    expectUnset(f.clock->getMasterTotalStreamClockForTimescale(ts));
    expectUnset(f.clock->getMasterLiveStreamClockForTimescale(ts));
  }
  EXPECT_EQ(f.clock->getMasterTotalStreamClockSeconds(), 0.0f);
  EXPECT_EQ(f.clock->getMasterLiveStreamClockSeconds(), 0.0f);
}

TEST(MasterClock, ConvertsWithQuickTimeRounding) {
  struct Case {
    int32_t sourceScale;
    int64_t sourceValue;
    int32_t timescale;
    int64_t expected;
  };
  // Each case reads the source value converted to the target scale. The last one is 1.5 s in
  // nanoseconds, which is 90000 at 60000.
  const std::vector<Case> cases = {
      {48000, 100000, 48000, 100000},  // same scale, unchanged
      {60000, 1001, 48000, 800},       // 800.8: losing precision truncates
      {60000, 1019, 48000, 815},       // 815.2
      {48000, 2, 60000, 3},            // 2.5: gaining precision rounds half away
      {48000, 1, 60000, 1},            // 1.25
      {60000, -1, 48000, -1},          // -0.8 never becomes 0
      {60000, -1001, 48000, -800},    {1000000000, 1500000000, 60000, 90000},
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<HXManualClockSource>(c.sourceScale, c.sourceValue);
    auto clock = HXAVClockReference::initOnce(source);
    ASSERT_TRUE(clock);
    const MediaTime t = clock->getMasterClockRefForTimescale(c.timescale);
    EXPECT_EQ(t.value, c.expected)
        << c.sourceValue << "/" << c.sourceScale << " -> " << c.timescale;
    EXPECT_EQ(t.timescale, c.timescale);
  }
}

// The rounded reading falls to a multiple of the increment: 100000 / 1024 is 97.6, so the result
// is 97 × 1024 = 99328. A zero or negative increment leaves the value as it is.
TEST(MasterClock, RoundedReadingFallsToWholeIncrements) {
  struct Case {
    int64_t value;
    int64_t increment;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {100000, 1024, 99328},  // the audio mixer's first block
      {99328, 1024, 99328},   // already whole
      {1023, 1024, 0},         {100000, 1, 100000}, {100000, 0, 100000},  // no increment: unrounded
      {100000, -1024, 100000},
  };
  for (const auto& c : cases) {
    auto clock =
        HXAVClockReference::initOnce(std::make_shared<HXManualClockSource>(48000, c.value));
    const MediaTime t = clock->getRoundedMasterClockForTimescale(48000, c.increment);
    EXPECT_EQ(t.value, c.expected) << c.value << " by " << c.increment;
    EXPECT_EQ(t.timescale, 48000);
  }
}

TEST(MasterClock, ReadsTheSourceInItsOwnTimescale) {
  ClockFixture f(48000, 72000);
  // getMasterClockTime keeps the source's own timescale, so 72000 at 48000 reads as 1.5 s. The
  // reference it returns is the very source that was given.
  EXPECT_EQ(f.clock->getMasterClockTime(), MediaTime::make(72000, 48000));
  EXPECT_FLOAT_EQ(f.clock->getMasterClockSeconds(), 1.5f);
  EXPECT_EQ(f.clock->getMasterClockRef(), f.source);
}

TEST(MasterClock, LiveEqualsTotalUntilGoLive) {
  ClockFixture f(60000, 60001);
  // markStreamStart records the start in both scales, and the audio start mark must equal 48001
  // for a start of 60001 at 60000.
  f.clock->markStreamStart();
  EXPECT_EQ(f.clock->masterClockVideoStart(), MediaTime::make(60001, 60000));
  EXPECT_EQ(f.clock->masterClockAudioStart(), MediaTime::make(48001, 48000));  // 48000.8
  // Advancing 90000 ticks gives 1.5 s. With no go-live mark, the live clock equals the total clock
  // in either scale.
  f.source->advance(90000);
  for (int32_t ts : {48000, 60000}) {
    EXPECT_EQ(f.clock->getMasterTotalStreamClockForTimescale(ts),
              f.clock->getMasterLiveStreamClockForTimescale(ts));
  }
  EXPECT_EQ(f.clock->getMasterTotalStreamClockForTimescale(60000), MediaTime::make(90000, 60000));
  EXPECT_EQ(f.clock->getMasterTotalStreamClockForTimescale(48000).timescale, 48000);
  EXPECT_FLOAT_EQ(f.clock->getMasterTotalStreamClockSeconds(), 1.5f);
  EXPECT_FLOAT_EQ(f.clock->getMasterLiveStreamClockSeconds(), 1.5f);
}

TEST(MasterClock, GoLiveMovesOnlyTheLiveMarks) {
  // The start is at 120000 and go-live comes 60000 later at 180000, whose audio mark is 180000 ×
  // 0.8 = 144000.
  ClockFixture f(60000, 120000);
  f.clock->markStreamStart();
  f.source->advance(60000);
  f.clock->markStreamGoLive();
  EXPECT_EQ(f.clock->masterClockVideoStart(), MediaTime::make(120000, 60000));
  EXPECT_EQ(f.clock->masterClockVideoGoLive(), MediaTime::make(180000, 60000));
  EXPECT_EQ(f.clock->masterClockAudioGoLive(), MediaTime::make(144000, 48000));
  // After 30000 more ticks, the total is 90000 ticks from start, or 1.5 s. Live is 30000 ticks
  // from go-live, or 0.5 s, which is 24000 at 48000.
  f.source->advance(30000);
  EXPECT_FLOAT_EQ(f.clock->getMasterTotalStreamClockSeconds(), 1.5f);
  EXPECT_FLOAT_EQ(f.clock->getMasterLiveStreamClockSeconds(), 0.5f);
  EXPECT_EQ(f.clock->getMasterLiveStreamClockForTimescale(48000), MediaTime::make(24000, 48000));
}

// Elapsed clocks accept only 48000 and 60000. A request at 30000 reads as unset and is logged once
// per request.
TEST(MasterClock, OtherTimescaleIsLoggedAndAnswersZero) {
  ClockFixture f;
  f.clock->markStreamStart();
  f.clock->markStreamGoLive();
  LogCapture log;
  expectUnset(f.clock->getMasterTotalStreamClockForTimescale(30000));
  expectUnset(f.clock->getMasterLiveStreamClockForTimescale(30000));
  EXPECT_EQ(log.count("invalid timescale request"), 2);
}

// resetStreamClock clears both the start and the go-live marks, so elapsed clocks return to unset
// even in mid-stream.
TEST(MasterClock, ResetAfterGoLiveClearsBothElapsedClocks) {
  ClockFixture f;
  f.clock->markStreamStart();
  f.source->advance(60000);
  f.clock->markStreamGoLive();
  f.source->advance(60000);
  f.clock->resetStreamClock();
  for (int32_t ts : {48000, 60000}) {
    expectUnset(f.clock->getMasterTotalStreamClockForTimescale(ts));
    expectUnset(f.clock->getMasterLiveStreamClockForTimescale(ts));
  }
  expectUnset(f.clock->masterClockAudioGoLive());
}

// A source whose start fails with status -5 makes initOnce log that status and return null, as a
// null source does.
TEST(MasterClock, ClockThatCannotStartYieldsNone) {
  LogCapture log;
  EXPECT_EQ(HXAVClockReference::initOnce(std::make_shared<HXManualClockSource>(48000, 0, -5)),
            nullptr);
  EXPECT_TRUE(log.contains("CMAudioClockCreate error: -5"));
  EXPECT_EQ(HXAVClockReference::initOnce(nullptr), nullptr);
}

TEST(MasterClock, SharedManagerIsOneInstanceAcrossThreads) {
  constexpr int kThreads = 8;
  // A latch releases all eight threads together, so their calls to sharedManager race, and every
  // one must get the same instance.
  std::latch go(kThreads);
  std::vector<std::future<HXAVClockReference*>> results;
  for (int i = 0; i < kThreads; ++i) {
    results.push_back(std::async(std::launch::async, [&go] {
      go.arrive_and_wait();
      return HXAVClockReference::sharedManager().get();
    }));
  }
  HXAVClockReference* first = results[0].get();
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(results[i].get(), first);
  // The process clock is monotonic.
  const MediaTime a = first->getMasterClockTime();
  const MediaTime b = first->getMasterClockTime();
  EXPECT_LE(a, b);
  // The shared clock runs in nanoseconds, with timescale 1000000000.
  EXPECT_EQ(a.timescale, 1000000000);
}
