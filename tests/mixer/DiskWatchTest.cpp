// Disk-space watch: thresholds and intervals with a fake free-space provider and a
// stepped clock; the start-up check proposes the clean-up window for large folders.
#include <gtest/gtest.h>

#include "../support/LogCapture.h"
#include "../support/ManualClock.h"
#include "mixer/HXDiskWatch.h"
#include "platform/NotificationCenter.h"

namespace {

using namespace std::chrono;
// Sizes and free space are given in decimal bytes as floats, so 0.9f * kGB is 900 million bytes.
constexpr float kGB = 1000.0f * 1000.0f * 1000.0f;

// The free and replayFolder fields are read by the environment lambdas on every check, so a test
// changes them between checks. The lambdas capture this, so the rig must stay where it was built
// while watch lives.
struct DiskWatchRig {
  NotificationCenter center;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  float free = 50 * kGB;
  float replayFolder = 0;
  std::vector<std::string> posted;
  std::vector<std::pair<std::string, int32_t>> streamEvents;
  std::vector<ScopedObserver> observers;
  std::unique_ptr<HXDiskWatch> watch;

  DiskWatchRig() {
    for (const char* name : {"CriticalDiskSpaceNotification", "LowDiskSpaceNotification", "SHOW_DISK_CLEANUP"}) {
      // Each observer is kept in observers for the rig's lifetime and appends every posting of the
      // three names, in order, to posted.
      observers.emplace_back(center, center.addObserver(name, nullptr, [this](const Notification& n) {
        posted.push_back(n.name());
      }));
    }
    HXDiskWatch::Environment e;
    e.notificationCenter = &center;
    e.freeSpace = [this](const std::string&) { return free; };
    // Only the "/replay" path reports a size; every other folder reports zero.
    e.folderSize = [this](const std::string& path) { return path == "/replay" ? replayFolder : 0.0f; };
    e.clock = clock;
    e.streamEvent = [this](const std::string& title, const std::string&, int32_t level) {
      streamEvents.emplace_back(title, level);
    };
    e.archivePath = "/archive";
    e.replayPath = "/replay";
    e.offlinePath = "/offline";
    e.tmpPath = "/tmp-folder";
    watch = std::make_unique<HXDiskWatch>(std::move(e));
  }
};

TEST(DiskWatch, PeriodicCheckByFreeSpace) {
  struct Case {
    float free;
    std::vector<std::string> posted;  // at the first periodic check
    std::vector<std::pair<std::string, int32_t>> events;
    seconds next;
  };
  // Critical space posts level 0, low space level 1, and both propose the clean-up window and
  // shorten the interval to 120 s; ample space or a failed reading posts nothing and keeps 600 s.
  const std::vector<Case> cases = {
      {0.9f * kGB,
       {"CriticalDiskSpaceNotification", "SHOW_DISK_CLEANUP"},
       {{"Streaming Error: Low Disk Space", 0}},
       seconds(120)},
      {5 * kGB, {"LowDiskSpaceNotification", "SHOW_DISK_CLEANUP"}, {{"Low Disk Space Warning", 1}}, seconds(120)},
      {50 * kGB, {}, {}, seconds(600)},
      {-1.0f, {}, {}, seconds(600)},  // a failed reading is no verdict on the disk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    DiskWatchRig rig;
    rig.free = 50 * kGB;
    rig.watch->checkDiskSpace();  // start-up check; next one in 600 s
    ASSERT_TRUE(rig.posted.empty());
    rig.free = c.free;
    // 599 s is one second short of the 600 s interval, so the check below must be skipped.
    rig.clock->advance(seconds(599));
    rig.watch->checkDiskSpace();
    EXPECT_TRUE(rig.posted.empty());
    rig.clock->advance(seconds(1));
    LogCapture log;
    rig.watch->checkDiskSpace();
    EXPECT_EQ(rig.posted, c.posted);
    EXPECT_EQ(rig.streamEvents, c.events);
    EXPECT_EQ(*rig.watch->nextCheck(), rig.clock->now() + c.next);
    if (c.free < 0) {
      EXPECT_TRUE(log.contains("Unable to detect free disk space"));
    }
    // Low space repeats its warning when the shorter interval has passed.
    rig.posted.clear();
    // Advancing by exactly the expected interval reaches the next due check, which repeats the
    // same notices.
    rig.clock->advance(c.next);
    rig.watch->checkDiskSpace();
    EXPECT_EQ(rig.posted, c.posted);
  }
}

// With 25 GB in the replay folder and 50 GB free, the start-up check proposes clean-up without a
// stream event, and the periodic check 600 s later posts nothing.
TEST(DiskWatch, StartUpCheckProposesCleanupForALargeFolderOnly) {
  DiskWatchRig rig;
  rig.replayFolder = 25 * kGB;
  rig.watch->checkDiskSpace();
  EXPECT_EQ(rig.posted, std::vector<std::string>{"SHOW_DISK_CLEANUP"});
  rig.posted.clear();
  rig.clock->advance(seconds(600));
  rig.watch->checkDiskSpace();
  EXPECT_TRUE(rig.posted.empty());
  EXPECT_TRUE(rig.streamEvents.empty());
}

}  // namespace
