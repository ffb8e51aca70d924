/*
 * Runs the overlay render loop against a fake host, a manual clock and a main queue the test
 * drains by hand. The first fetch posts a timer start to the main thread, and each tick snapshots
 * the on-air pages into a set that a later fetch takes once. A main thread that stops ticking is
 * timed out once with a status-off notice, and the rate, timeout and exception messages are
 * checked in captured log lines.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mixer/NZImage.h"
#include "overlays/HXOverlayRenderLoop.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Records what the loop asks of the host instead of running a timer: the timer starts and their
// interval, the snapshot count and the output-view clears. throwNext makes only the next snapshot
// throw, then clears itself.
class FakeHost : public HXOverlayRenderLoop::Host {
 public:
  void startOverlayTimer(nanoseconds interval) override {
    timerInterval = interval;
    ++timerStarts;
    timerOn = true;
  }
  void stopOverlayTimer() override { timerOn = false; }
  std::vector<std::shared_ptr<NZImage>> snapshotActiveOverlays() override {
    ++snapshots;
    if (throwNext) {
      throwNext = false;
      throw std::runtime_error("boom");
    }
    return pages;
  }
  void clearOutputView() override { ++outputViewClears; }
  bool addSelectedOverlaysToActive() override { return true; }
  void clearActiveOverlays() override {}

  nanoseconds timerInterval{0};
  int timerStarts = 0;
  bool timerOn = false;
  int snapshots = 0;
  int outputViewClears = 0;
  bool throwNext = false;
  std::vector<std::shared_ptr<NZImage>> pages;
};

// A loop on a manual clock whose main-thread work the test runs by hand.
struct Rig {
  Rig() {
    // The main-thread poster only queues work, so main-thread effects such as starting the timer
    // land only when the test calls runMain.
    loop = HXOverlayRenderLoop::create(
        {clock, &center, [this](std::function<void()> work) { mainQueue.push_back(std::move(work)); }});
    loop->setHost(&host);
    center.addObserver(HXOverlayRenderLoop::kStatusOffNotification, nullptr,
                       [this](const Notification&) { ++statusOff; });
  }
  void runMain() {
    // The queue is moved out first so that work posted while these run waits for the next call;
    // clear puts the moved-from vector into a known empty state.
    auto work = std::move(mainQueue);
    mainQueue.clear();
    for (auto& w : work) w();
  }
  // Mixer and timer on one time line, each at its own interval, for `span`.
  int run(nanoseconds mixerInterval, nanoseconds tickInterval, nanoseconds span) {
    int sets = 0;
    nanoseconds nextFetch{0}, nextTick{0}, t{0};
    while (t < span) {
      // The clock jumps straight to the earlier due event. When a fetch and a tick fall on the
      // same instant the fetch runs first, so that tick's set is taken by a later fetch.
      const nanoseconds next = std::min(nextFetch, nextTick);
      clock->advance(next - t);
      t = next;
      if (t == nextFetch) {
        if (loop->getRenderedOverlays()) ++sets;
        // Main-thread work runs after each fetch, so a timer that the first fetch asks for is on
        // before the next tick.
        runMain();
        nextFetch += mixerInterval;
      }
      if (t == nextTick) {
        if (host.timerOn) loop->updateOverlayEvent();
        nextTick += tickInterval;
      }
    }
    return sets;
  }
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  NotificationCenter center;
  std::vector<std::function<void()>> mainQueue;
  FakeHost host;
  std::shared_ptr<HXOverlayRenderLoop> loop;
  int statusOff = 0;
};

// A non-null page; the null entries tests put in host.pages are the ones left out of a set.
std::shared_ptr<NZImage> page() { return std::make_shared<NZImage>(nullptr); }

std::vector<std::string> withPrefix(const LogCapture& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& m : log.messages()) {
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  }
  return out;
}

}  // namespace

TEST(HXOverlayRenderLoop, TheFirstFetchStartsTheTimerAndEachSetIsTakenOnce) {
  Rig rig;
  rig.host.pages = {page(), nullptr, page()};
  rig.loop->setActiveOverlayCount(2);
  EXPECT_EQ(rig.loop->getRenderedOverlays(), nullptr);
  EXPECT_EQ(rig.host.timerStarts, 0);  // made on the main thread
  rig.runMain();
  EXPECT_EQ(rig.host.timerStarts, 1);
  EXPECT_EQ(rig.host.timerInterval, nanoseconds(33333335));  // the single-precision 1/30 s

  EXPECT_EQ(rig.loop->getRenderedOverlays(), nullptr) << "no tick yet";
  rig.loop->updateOverlayEvent();
  auto set = rig.loop->getRenderedOverlays();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->size(), 2u) << "a page without a snapshot is left out";
  EXPECT_EQ(rig.loop->getRenderedOverlays(), nullptr) << "taken once";
  // No new set until the mixer has taken the previous one.
  rig.loop->updateOverlayEvent();
  rig.loop->updateOverlayEvent();
  // The first tick and the tick after the set was taken each snapshot; the third finds its set
  // still untaken and makes none, giving 2.
  EXPECT_EQ(rig.host.snapshots, 2);
  EXPECT_EQ(rig.host.timerStarts, 1);
}

TEST(HXOverlayRenderLoop, NoSnapshotWhileNothingIsOnAirAndAnEmptySetIsASet) {
  Rig rig;
  rig.loop->getRenderedOverlays();
  rig.runMain();
  rig.loop->updateOverlayEvent();
  EXPECT_EQ(rig.host.snapshots, 0);
  EXPECT_EQ(rig.loop->getRenderedOverlays(), nullptr);
  rig.loop->setActiveOverlayCount(1);
  rig.host.pages = {nullptr};
  rig.loop->updateOverlayEvent();
  auto set = rig.loop->getRenderedOverlays();
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->empty());
}

TEST(HXOverlayRenderLoop, SetsFollowTheSlowerOfTimerAndMixer) {
  const struct {
    const char* name;
    nanoseconds mixer;
    int minSets;
    int maxSets;
  } cases[] = {
      {"mixer at 60 fps", nanoseconds(1'000'000'000 / 60), 29, 31},
      {"mixer at 30 fps", nanoseconds(1'000'000'000 / 30), 28, 31},
      {"mixer at 25 fps", nanoseconds(1'000'000'000 / 25), 20, 25},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.host.pages = {page()};
    rig.loop->setActiveOverlayCount(1);
    LogCapture log;
    // The timer ticks at about 30 Hz for one second. At 60 fps every tick's set is taken, about
    // 30; at 25 fps each fetch takes at most one set, so no more than 25.
    const int sets = rig.run(c.mixer, nanoseconds(33333335), 1s);
    EXPECT_GE(sets, c.minSets) << c.name;
    EXPECT_LE(sets, c.maxSets) << c.name;
    EXPECT_TRUE(withPrefix(log, "Overlay refresh").empty()) << c.name;
    EXPECT_EQ(rig.statusOff, 0) << c.name;
  }
}

TEST(HXOverlayRenderLoop, AStalledMainThreadTimesOutOnceAfter5s) {
  Rig rig;
  rig.host.pages = {page()};
  rig.loop->setActiveOverlayCount(1);
  rig.run(nanoseconds(1'000'000'000 / 30), nanoseconds(33333335), 1s);
  ASSERT_TRUE(rig.host.timerOn);

  // The main thread is blocked: no ticks and no main-queue work, while the mixer asks
  // 30 times a second.
  LogCapture log;
  int sets = 0;
  for (int i = 0; i < 6 * 30; ++i) {
    rig.clock->advance(nanoseconds(1'000'000'000 / 30));
    if (rig.loop->getRenderedOverlays()) ++sets;
    if (rig.statusOff) break;  // the overlay manager stops asking
  }
  EXPECT_LE(sets, 1) << "at most the set of the last tick before the stall";
  const auto timeouts = withPrefix(log, "Overlay refresh timeout: ");
  ASSERT_EQ(timeouts.size(), 1u);
  double age = 0;
  ASSERT_EQ(std::sscanf(timeouts[0].c_str(), "Overlay refresh timeout: %lf", &age), 1);
  // At 30 fetches a second the timeout is seen within one fetch interval, about 0.033 s, of the
  // five-second mark, hence the bound 5.1.
  EXPECT_GT(age, 5.0);
  EXPECT_LT(age, 5.1);
  EXPECT_FALSE(withPrefix(log, "Overlay refresh slow: ").empty());
  EXPECT_EQ(rig.statusOff, 1);
  // The loop counts its timer as stopped at once, but stopping the host timer and clearing the
  // output view wait on the main queue until runMain drains it.
  EXPECT_FALSE(rig.loop->timerRunning());
  EXPECT_TRUE(rig.loop->overlaysAreActive()) << "the pages stay on the on-air list";
  rig.runMain();
  EXPECT_FALSE(rig.host.timerOn);
  EXPECT_EQ(rig.host.outputViewClears, 1);

  // Overlays on again: the next fetch starts the timer again.
  EXPECT_EQ(rig.loop->getRenderedOverlays(), nullptr);
  // The fetch before this posted a new timer start; running it starts the host timer a second
  // time.
  rig.runMain();
  EXPECT_TRUE(rig.host.timerOn);
  EXPECT_EQ(rig.host.timerStarts, 2);
}

TEST(HXOverlayRenderLoop, RatesAreLoggedEvery30s) {
  Rig rig;
  rig.host.pages = {page()};
  rig.loop->setActiveOverlayCount(1);
  LogCapture log;
  // 61 s spans two 30-second windows, so two rate lines. With a 60 fps mixer every tick's set is
  // taken, so Overlay Rate and Refresh Rate both come out near 30.
  rig.run(nanoseconds(1'000'000'000 / 60), nanoseconds(33333335), 61s);
  const auto rates = withPrefix(log, "Overlay Rate: [");
  ASSERT_EQ(rates.size(), 2u);
  for (const auto& line : rates) {
    double overlayRate = 0, refreshRate = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "Overlay Rate: [%lf] Refresh Rate: [%lf]", &overlayRate, &refreshRate), 2)
        << line;
    EXPECT_NEAR(overlayRate, 30.0, 0.1) << line;
    EXPECT_NEAR(refreshRate, 30.0, 0.1) << line;
  }
}

TEST(HXOverlayRenderLoop, AFailedTickIsLoggedAndTheNextTickTriesAgain) {
  Rig rig;
  rig.host.pages = {page()};
  rig.loop->setActiveOverlayCount(1);
  rig.loop->getRenderedOverlays();
  rig.runMain();
  LogCapture log;
  // Only the next snapshot throws: the loop logs the exception's text and hands out no set, and
  // the following tick snapshots again.
  rig.host.throwNext = true;
  rig.loop->updateOverlayEvent();
  EXPECT_EQ(withPrefix(log, "Exception in overlay thread: "), std::vector<std::string>{"Exception in overlay thread: boom"});
  EXPECT_EQ(rig.loop->getRenderedOverlays(), nullptr);
  rig.loop->updateOverlayEvent();
  EXPECT_NE(rig.loop->getRenderedOverlays(), nullptr);
}
