// The registry: the selectable list per session, the remembered service, and the
// streaming status applied on the main queue with its derived flags.
#include <gtest/gtest.h>

#include <thread>

#include "DestinationsTestSupport.h"
#include "destinations/HXOfflineStreamingService.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXTessaryStreamingService.h"
#include "support/LogCapture.h"

using destinations_test::DestinationRig;

namespace {

// Collects the names in list order, so a whole service list can be compared with one EXPECT_EQ.
std::vector<std::string> names(const HXStreamingServiceManager::ServiceList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s->name());
  return out;
}

}  // namespace

// Each case sets the remembered service and the session's offline flag before initializeServices.
// An offline session lists only Record To File. Online, a remembered "Generic (RTMP/UDP)" is
// restored. A remembered "Record To File", no remembered service, or an unlisted "Facebook" all
// fall back to the first entry, Brisca.
TEST(StreamingServiceManager, SessionListsAndTheRememberedService) {
  struct Case {
    bool offline;
    std::optional<std::string> stored;
    std::vector<std::string> list;
    std::string current;
  };
  const Case cases[] = {
      {true, "Generic (RTMP/UDP)", {"Record To File"}, "Record To File"},
      {false, "Generic (RTMP/UDP)", {"Brisca", "Generic (RTMP/UDP)", "Record To File"}, "Generic (RTMP/UDP)"},
      {false, "Record To File", {"Brisca", "Generic (RTMP/UDP)", "Record To File"}, "Brisca"},
      {false, std::nullopt, {"Brisca", "Generic (RTMP/UDP)", "Record To File"}, "Brisca"},
      {false, "Facebook", {"Brisca", "Generic (RTMP/UDP)", "Record To File"}, "Brisca"},
  };
  for (const auto& c : cases) {
    // A fresh rig and log capture for each case, so no list, selection or log line carries over
    // between cases.
    DestinationRig rig;
    LogCapture log;
    rig.settings->setLastStreamingService(c.stored);
    rig.settings->setCurrentSessionIsOffline(c.offline);
    rig.manager->initializeServices(c.offline);
    // The list is built on the main queue, so it stays empty until the rig drains that queue.
    EXPECT_TRUE(rig.manager->streamingServices().empty()) << "deferred to the main queue";
    rig.drain();
    EXPECT_EQ(names(rig.manager->streamingServices()), c.list);
    ASSERT_TRUE(rig.manager->streamingService());
    EXPECT_EQ(rig.manager->streamingService()->name(), c.current);
    // isOfflineService must be true exactly when the chosen service is Record To File.
    EXPECT_EQ(rig.manager->isOfflineService(), c.current == "Record To File");
    // The chosen service is the active one, which is shown by it observing the recorder.
    EXPECT_TRUE(rig.manager->streamingService()->observesRecorder());
    std::string joined;
    // Builds the expected log text with ", " between names, for example "Brisca, Generic
    // (RTMP/UDP), Record To File", and adds no separator before the first name.
    for (const auto& n : c.list) joined += (joined.empty() ? "" : ", ") + n;
    EXPECT_TRUE(log.contains("Streaming services: [" + joined + "]")) << joined;
  }
}

// Choosing RTMP stores its name. Switching to the offline service leaves that stored name in
// place. Clearing the service with nullptr stores "" and leaves no status string.
TEST(StreamingServiceManager, RecordToFileIsNeverRemembered) {
  DestinationRig rig;
  rig.manager->initializeServices(false);
  rig.drain();
  rig.manager->setStreamingService(rig.manager->rtmpStreamingService());
  EXPECT_EQ(rig.settings->lastStreamingService(), "Generic (RTMP/UDP)");
  rig.manager->loadOfflineStreamingService();
  EXPECT_TRUE(rig.manager->isOfflineService());
  EXPECT_EQ(rig.settings->lastStreamingService(), "Generic (RTMP/UDP)");
  // Switching deactivates the previous service.
  EXPECT_FALSE(rig.manager->rtmpStreamingService()->observesRecorder());
  EXPECT_TRUE(rig.manager->offlineStreamingService()->observesRecorder());
  rig.manager->setStreamingService(nullptr);
  EXPECT_FALSE(rig.manager->streamingStatusString());
  EXPECT_EQ(rig.settings->lastStreamingService(), "");
}

TEST(StreamingServiceManager, StatusFlagsAndChoiceOfSitesAndBroadcasts) {
  DestinationRig rig;
  const auto service = rig.manager->tessaryStreamingService();  // sites and broadcasts selectable
  rig.manager->setStreamingService(service);
  // Walks statuses 0 to 11. Active is 4 to 10 inclusive, 11 also counts for the error flag, and 1
  // for the speed-test flag. For example, status 3 leaves sites and broadcasts selectable, and
  // status 7 locks both.
  for (int32_t status = 0; status <= 11; ++status) {
    rig.setStatus(status);
    const bool active = status >= 4 && status <= 10;
    EXPECT_EQ(rig.manager->streamStateActive(), active) << status;
    EXPECT_EQ(rig.manager->streamStateActiveOrError(), active || status == 11) << status;
    EXPECT_EQ(rig.manager->streamStateActiveOrSpeedTest(), active || status == 1) << status;
    EXPECT_EQ(service->siteSelectable(), !active) << status;
    EXPECT_EQ(service->broadcastSelectable(), !active) << status;
    // The manager's status string comes from the current service's text for that status.
    EXPECT_EQ(rig.manager->streamingStatusString(), service->stringForServiceStatus(status));
  }
  // The custom destination has no site choice.
  rig.manager->setStreamingService(rig.manager->rtmpStreamingService());
  // Even in error, the RTMP service never offers a site choice, while its broadcast stays
  // selectable.
  rig.setStatus(HXStreamingStatusError);
  EXPECT_FALSE(rig.manager->rtmpStreamingService()->siteSelectable());
  EXPECT_TRUE(rig.manager->rtmpStreamingService()->broadcastSelectable());
}

// updateStreamingStatus only queues the change, so the status is still Initialize before the
// drain. The two worker threads are joined one after the other, which fixes the arrival order:
// Ready, then Starting twice, seen as 3, 4, 4.
TEST(StreamingServiceManager, StatusChangesAreAppliedOnTheMainQueueInArrivalOrder) {
  DestinationRig rig;
  LogCapture log;
  std::vector<int32_t> applied;
  // The observer reads the value when the "streamingStatus" property is announced, so it records
  // each applied value, repeats included.
  rig.manager->addPropertyObserver("streamingStatus", [&] { applied.push_back(rig.manager->streamingStatus()); });
  rig.manager->updateStreamingStatus(HXStreamingStatusReady);
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusInitialize);  // not yet
  std::thread([&] { rig.manager->updateStreamingStatus(HXStreamingStatusStarting); }).join();
  std::thread([&] { rig.manager->updateStreamingStatus(HXStreamingStatusStarting); }).join();
  rig.drain();
  // An unchanged value is applied and announced again.
  EXPECT_EQ(applied, (std::vector<int32_t>{3, 4, 4}));
  // isMainThread [1] shows the queued changes were applied on the main queue.
  EXPECT_TRUE(log.contains("StreamingStatus changed: HXStreamingStatusStarting isMainThread: [1]"));
  EXPECT_FALSE(log.contains("Streaming status must be called from main thread"));

  // setStreamingStatus called directly from a worker thread takes effect at once, without a drain.
  // It logs isMainThread [0] together with the main-thread warning.
  std::thread([&] { rig.manager->setStreamingStatus(HXStreamingStatusError); }).join();
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusError);
  EXPECT_TRUE(log.contains("StreamingStatus changed: HXStreamingStatusError isMainThread: [0]"));
  EXPECT_TRUE(log.contains("Streaming status must be called from main thread"));
}

// The shared manager is the installed StreamingServiceDirectory. An empty environment is refused.
// statusName gives "" for 12, which is past the last status.
TEST(StreamingServiceManager, SharedRegistryIsTheEngineDirectory) {
  auto& shared = HXStreamingServiceManager::sharedManager();
  EXPECT_EQ(StreamingServiceDirectory::installed().get(), &shared);
  EXPECT_FALSE(HXStreamingServiceManager::setSharedEnvironment({}));
  EXPECT_EQ(HXStreamingServiceManager::statusName(9), "HXStreamingStatusStreamingToEvent");
  EXPECT_EQ(HXStreamingServiceManager::statusName(12), "");
}
