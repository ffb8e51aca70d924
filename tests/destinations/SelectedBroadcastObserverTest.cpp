// The observer of the current service's selected broadcast follows the service across
// changes and stops with its own end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DestinationsTestSupport.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXSelectedBroadcastObserver.h"
#include "destinations/HXTessaryStreamingService.h"

using destinations_test::DestinationRig;

TEST(SelectedBroadcastObserver, FollowsTheCurrentServiceUntilItEnds) {
  DestinationRig rig;
  const std::shared_ptr<HXStreamingService> cloud = rig.manager->tessaryStreamingService();
  const std::shared_ptr<HXStreamingService> custom = rig.manager->rtmpStreamingService();
  rig.manager->setStreamingService(cloud);
  std::atomic<int> told{0};
  auto observer = std::make_unique<HXSelectedBroadcastObserver>(*rig.manager, [&] { ++told; });
  // Each step and whether it is told (a service change may be told more than once:
  // the service going and the one coming may each reset their broadcast).
  const struct {
    const char* step;
    std::function<void()> run;
    bool tells;
  } steps[] = {
      {"the cloud service's broadcast changes", [&] { cloud->setSelectedBroadcast(nullptr); }, true},
      {"from another thread", [&] { std::thread([&] { cloud->setSelectedBroadcast(nullptr); }).join(); }, true},
      {"the service changes", [&] { rig.manager->setStreamingService(custom); }, true},
      {"the previous service's broadcast changes", [&] { cloud->setSelectedBroadcast(nullptr); }, false},
      {"the new service's broadcast changes", [&] { custom->setSelectedBroadcast(nullptr); }, true},
      {"no service", [&] { rig.manager->setStreamingService(nullptr); }, true},
      {"a broadcast of no current service changes", [&] { custom->setSelectedBroadcast(nullptr); }, false},
      {"then the cloud service again", [&] { rig.manager->setStreamingService(cloud); }, true},
      {"and its broadcast", [&] { cloud->setSelectedBroadcast(nullptr); }, true},
      {"the observer ends", [&] { observer.reset(); }, false},
      {"nothing is told after", [&] {
         cloud->setSelectedBroadcast(nullptr);
         rig.manager->setStreamingService(custom);
         custom->setSelectedBroadcast(nullptr);
       }, false},
  };
  for (const auto& s : steps) {
    const int before = told.load();
    s.run();
    if (s.tells)
      EXPECT_GT(told.load(), before) << s.step;
    else
      EXPECT_EQ(told.load(), before) << s.step;
  }
}
