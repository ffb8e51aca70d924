#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ReplayTestSupport.h"
#include "platform/DispatchQueue.h"
#include "replay/HXEncodedReplayObject.h"

using namespace replaytest;
namespace fs = std::filesystem;

TEST(ReplayManagerTest, MemoryBudgetTable) {
  struct Case {
    uint64_t memory;
    bool realtime;
    float budget;
    const char* available;
  };
  const Case cases[] = {
      {3 * kGiB, false, 0.0f, "0.0 of 0.0"},     {4 * kGiB, false, 6.0f, "6.0 of 6.0"},
      {8 * kGiB, false, 19.0f, "19.0 of 19.0"},  {16 * kGiB, false, 45.0f, "45.0 of 45.0"},
      {32 * kGiB, false, 96.0f, "96.0 of 96.0"}, {16 * kGiB, true, 9999.0f, "NA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory / kGiB);
    ReplayHarness h(c.realtime, c.memory);
    EXPECT_EQ(h.manager->maxReplayTime(), c.budget);
    EXPECT_EQ(h.manager->replaySecondsAvailableString(), c.available);
  }
}

TEST(ReplayManagerTest, ChannelsByNameAndDefaults) {
  ReplayHarness h;
  const std::pair<const char*, std::shared_ptr<HXReplayObject>> cases[] = {
      {"Camera 1", h.manager->replay1()}, {"Camera 4", h.manager->replay4()},
      {"PIP Camera", h.manager->replayClock()}, {"Live View", h.manager->replayLive()},
      {"Camera 5", nullptr}, {"", nullptr}};
  for (const auto& [name, channel] : cases) EXPECT_EQ(h.manager->replayObjectForDeviceName(name), channel) << name;
  EXPECT_EQ(h.manager->liveReplayDelegate(), h.manager->replayLive());
  EXPECT_EQ(h.manager->replay1()->replayDuration(), 10.0f);  // raw default
  EXPECT_EQ(h.manager->replay1()->maxReplayDuration(), 15.0f);
  EXPECT_EQ(h.manager->replayTimeAvailable(*h.manager->replayLive()), 99999.0f);
}

TEST(ReplayManagerTest, DurationChangeIsCutToTheBudget) {
  ReplayHarness h(false, 8 * kGiB);  // 19 s
  auto& one = *h.manager->replay1();
  auto& two = *h.manager->replay2();
  one.setReplayDuration(10);
  one.setReplayEnabled(true);
  two.setReplayEnabled(true);
  EXPECT_EQ(h.manager->replayDevicesConfigured(), 2);
  EXPECT_TRUE(h.manager->replayActive());
  two.setReplayDuration(15);
  ASSERT_TRUE(eventually([&] { return two.replayDuration() == 9.0f; }));
  EXPECT_EQ(h.manager->replaySecondsAvailableString(), "0.0 of 19.0");
  // The enabled duration is kept per channel and mode.
  EXPECT_EQ(h.defaults.objectForKey("com.corvanetech.Strevio.replayDuration.Camera 1"), 10.0);
}

TEST(ReplayManagerTest, StatusFileKeys) {
  ReplayHarness h;
  auto& one = *h.manager->replay1();
  one.setReplayEnabled(true);
  one.setReplayServerURL("http://192.0.2.7:8080/hls/Camera1-3F9-14-05-59.m3u8");
  one.setReplayServerEnabled(true);
  std::ifstream in(fs::path(h.manager->hlsFolder()) / "replayStatus.json");
  const auto status = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status["ReplayBusObject"], 0);  // the server is off
  for (const char* key : {"/Replay1", "/Replay2", "/Replay3", "/Replay4", "/ReplayClock"})
    EXPECT_TRUE(status.contains(key)) << key;
  const auto& entry = status["/Replay1"];
  EXPECT_EQ(entry["replayServerEnabled"], true);
  EXPECT_EQ(entry["replayServerURL"], "http://192.0.2.7:8080/hls/Camera1-3F9-14-05-59.m3u8");
  EXPECT_EQ(entry["ReplayStatusURLPath"], "/hls/Camera1-3F9-14-05-59.m3u8");
  EXPECT_EQ(entry["ReplayStatusURLPort"], 8080);
  EXPECT_EQ(status["/Replay2"], nlohmann::json({{"replayServerEnabled", false}, {"replayStartTime", -1.0}}));
}

TEST(ReplayManagerTest, RealtimeSwitchSetsTheCameraMaximum) {
  ReplayHarness h;
  h.manager->setEnableRealtimeEncoding(true);
  EXPECT_EQ(h.manager->replay1()->maxReplayDuration(), 60.0f);
  EXPECT_EQ(h.manager->replay1()->replayDuration(), 30.0f);  // real-time default
  EXPECT_EQ(h.manager->replayClock()->maxReplayDuration(), 15.0f);
  h.manager->setEnableRealtimeEncoding(false);
  EXPECT_EQ(h.manager->replay1()->maxReplayDuration(), 15.0f);
  EXPECT_EQ(h.manager->replay1()->replayDuration(), 10.0f);
}

namespace {

// Holds every worker of the background pool (max(2, cores) of them, taking tasks in
// order) so that work queued meanwhile runs only after release().
class BackgroundPoolHold {
 public:
  BackgroundPoolHold() {
    for (unsigned i = 0; i < workers(); ++i) pool()->async([held = held_] { held.wait(); });
  }
  ~BackgroundPoolHold() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }
  // True once every task queued before this call has finished: all workers meet here.
  static bool drained() {
    struct Meeting {
      std::mutex mutex;
      std::condition_variable met;
      unsigned arrived = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    for (unsigned i = 0; i < workers(); ++i)
      pool()->async([meeting] {
        std::unique_lock lock(meeting->mutex);
        ++meeting->arrived;
        meeting->met.notify_all();
        meeting->met.wait_for(lock, std::chrono::seconds(60), [&] { return meeting->arrived == workers(); });
      });
    return eventually([&] {
      std::lock_guard lock(meeting->mutex);
      return meeting->arrived == workers();
    });
  }

 private:
  static unsigned workers() { return std::max(2u, std::thread::hardware_concurrency()); }
  static std::shared_ptr<DispatchQueue> pool() { return DispatchQueue::global(DispatchQueue::QoS::Background); }
  std::promise<void> release_;
  std::shared_future<void> held_ = release_.get_future().share();
  bool released_ = false;
};

}  // namespace

// The status post runs later on the background pool: a channel still held elsewhere (a
// slot) posts after its manager and centre are gone, and is the last to let it go.
TEST(ReplayManagerTest, StatusPostAfterTheManagerAndCentreAreGone) {
  std::shared_ptr<HXReplayObject> channel;
  BackgroundPoolHold hold;
  {
    ReplayHarness h;
    channel = h.manager->replay2();
    channel->setReplayEnabled(true);  // its post waits behind the hold
  }
  hold.release();
  channel.reset();  // the post may now be the channel's last owner
  EXPECT_TRUE(BackgroundPoolHold::drained());
}

// "ReplayStatusUpdate" (object: the channel) tells the source's slot to size its frame
// pool: on enabling, on disabling, and when the length of an enabled channel changes.
TEST(ReplayManagerTest, StatusUpdateOnEnableDisableAndLengthOfAnEnabledChannel) {
  ReplayHarness h;
  auto channel = h.manager->replay2();
  std::atomic<int> updates{0};
  ScopedObserver observer(h.center, h.center.addObserver("ReplayStatusUpdate", channel.get(),
                                                         [&](const Notification&) { ++updates; }));
  const struct {
    const char* step;
    std::function<void()> action;
    int expected;
  } steps[] = {
      {"length while disabled", [&] { channel->setReplayDuration(5); }, 0},
      {"enable", [&] { channel->setReplayEnabled(true); }, 1},
      {"same length", [&] { channel->setReplayDuration(5); }, 1},
      {"new length", [&] { channel->setReplayDuration(8); }, 2},
      {"disable", [&] { channel->setReplayEnabled(false); }, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.action();
    EXPECT_TRUE(eventually([&] { return updates.load() == s.expected; })) << updates.load();
  }
  // The length chosen while enabled is kept for the next start.
  EXPECT_EQ(h.defaults.objectForKey("com.corvanetech.Strevio.replayDuration.Camera 2"), 8.0);
}
