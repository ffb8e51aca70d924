// The streaming service base as its destinations use it: site and broadcast binding and
// selection, stop and recorder-stopped handling, stream events and timed events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DestinationsTestSupport.h"
#include "cloud/NZSiteInfo.h"
#include "destinations/HXFakeSite.h"
#include "destinations/HXTessaryStreamingService.h"
#include "foundation/HXCacheUtils.h"
#include "foundation/HXEncoderConfig.h"
#include "support/LogCapture.h"
#include "transport/HXBaseBroadcast.h"

using destinations_test::DestinationRig;

namespace {

// Builds an NZSiteInfo from an id and a title. The id is raw JSON, so tests can pass text ids and
// compare them with ids cached as numbers.
std::shared_ptr<HXSiteProtocol> site(nlohmann::json identifier, std::string title) {
  return NZSiteInfo::create({{"id", identifier}, {"title", title}});
}

// A bare broadcast that has only a title, so selections can be told apart by identity.
std::shared_ptr<HXBaseBroadcast> broadcast(std::string title) {
  auto b = std::make_shared<HXBaseBroadcast>();
  b->setTitle(title);
  return b;
}

// The base behaviour with every site and broadcast bit set (as the own cloud service has
// them), so the selection rules all apply.
class BaseService : public HXStreamingService {
 public:
  // Cloud type plus every management bit, so the site and broadcast selection rules all apply.
  explicit BaseService(Environment environment) : HXStreamingService(std::move(environment)) {
    setType(kTypeCloud);
    setBroadcastManagementSupport(kManageSites | kManageBroadcasts | kManageCreate | kManageEdit | kManageFinish);
  }
  // The placeholder title that an empty site list gets.
  std::string defaultSiteTextString() const override { return "Site Not Configured"; }
};

// Fixture: one rig and a BaseService that shares the rig manager's environment. The service is not
// the current one unless a test makes it so.
struct ServiceTest : ::testing::Test {
  DestinationRig rig;
  // Members are initialised in declaration order, so rig already exists when this lambda reads its
  // manager.
  std::shared_ptr<HXStreamingService> service = [this] {
    auto environment = rig.manager->environment();
    environment.manager = rig.manager.get();
    return std::make_shared<BaseService>(environment);
  }();
};

}  // namespace

// An empty list binds a single placeholder with a null identifier. The placeholder is selected but
// not selectable. Even with selection forced on, create and edit stay disabled because the
// placeholder has no identifier.
TEST_F(ServiceTest, EmptySiteListBindsOneSelectedPlaceholder) {
  service->setSites({});
  const auto sites = service->sites();
  ASSERT_TRUE(sites && sites->size() == 1);
  EXPECT_EQ(sites->front()->title(), "Site Not Configured");
  EXPECT_TRUE(sites->front()->identifier().is_null());
  EXPECT_EQ(service->selectedSite(), sites->front());
  EXPECT_FALSE(service->siteSelectable());
  // A placeholder has no identifier: nothing can be created while sites are selectable.
  service->setSiteSelectable(true);
  EXPECT_FALSE(service->createBroadcastEnabled());
  EXPECT_FALSE(service->editBroadcastEnabled());
}

TEST_F(ServiceTest, SiteSelectionFollowsTheCachedIdentifierInItsTextForm) {
  // The cache key is per service. This test pins its exact text.
  const std::string key = service->selectedSiteCacheKey();
  EXPECT_EQ(key, "com.corvanetech.Strevio.lastSelectedSite.Brisca");
  // Cached as a number, listed as text.
  HXCacheUtils::save(*rig.defaults, 42, key);
  const auto a = site("7", "A");
  const auto b = site("42", "B");
  service->setSites({a, b});
  EXPECT_EQ(service->selectedSite(), b);
  EXPECT_TRUE(service->siteSelectable());
  EXPECT_EQ(HXCacheUtils::loadFromCache(*rig.defaults, key), "42");

  // Re-binding a list that holds the selection keeps it and leaves the cache alone.
  HXCacheUtils::save(*rig.defaults, "7", key);
  // b is still in the list and still selected, so the cached "7" is neither followed nor
  // rewritten.
  service->setSites({site("9", "C"), b});
  EXPECT_EQ(service->selectedSite(), b);
  EXPECT_EQ(HXCacheUtils::loadFromCache(*rig.defaults, key), "7");

  // Nothing cached matches: the first site.
  HXCacheUtils::save(*rig.defaults, "nope", key);
  const auto c = site("1", "D");
  // "nope" matches no id, so the first site, c, is chosen.
  service->setSites({c, site("2", "E")});
  EXPECT_EQ(service->selectedSite(), c);
}

// From Starting through Error, a new site choice is refused and the first site stays selected.
// Each attempt is drained so a queued change would show. Back at Ready, the choice takes effect at
// once.
TEST_F(ServiceTest, SiteChoiceIsRefusedWhileAStreamIsActiveOrFailed) {
  const auto a = site("1", "A");
  const auto b = site("2", "B");
  service->setSites({a, b});
  for (int32_t status = HXStreamingStatusStarting; status <= HXStreamingStatusError; ++status) {
    rig.setStatus(status);
    service->setSelectedSite(b);
    rig.drain();
    EXPECT_EQ(service->selectedSite(), a) << status;
  }
  rig.setStatus(HXStreamingStatusReady);
  service->setSelectedSite(b);
  EXPECT_EQ(service->selectedSite(), b);
}

// The first binding selects the first broadcast. Rebinding a list that still holds the selection
// keeps b. A list without b selects its own first entry, c. An empty list clears the selection and
// turns off selection, without a drain.
TEST_F(ServiceTest, BroadcastBindingSelectsTheFirstNewOneAndKeepsAListedSelection) {
  const auto a = broadcast("a");
  const auto b = broadcast("b");
  service->setBroadcasts({a, b});
  rig.drain();
  EXPECT_EQ(service->selectedBroadcast(), a);
  EXPECT_TRUE(service->broadcastSelectable());
  service->setSelectedBroadcast(b);
  service->setBroadcasts({a, b});
  rig.drain();
  EXPECT_EQ(service->selectedBroadcast(), b);
  const auto c = broadcast("c");
  service->setBroadcasts({c, broadcast("d")});
  rig.drain();
  EXPECT_EQ(service->selectedBroadcast(), c);
  service->setBroadcasts({});
  EXPECT_EQ(service->selectedBroadcast(), nullptr);
  EXPECT_FALSE(service->broadcastSelectable());
}

// One observer records each of the three notifications. Selecting a broadcast posts all three
// synchronously, in the order splash, encoder config, broadcast info. The info carries the
// config's description under encoderDescription.
TEST_F(ServiceTest, SelectingABroadcastAnnouncesItsProfile) {
  std::vector<std::string> seen;
  nlohmann::json info;
  for (const char* name : {"hxSplashUriChangeNotification", "EncoderConfigUpdate", "BroadcastInfoUpdate"}) {
    rig.center.addObserver(name, nullptr, [&, name](const Notification& n) {
      seen.push_back(name);
      if (std::string(name) == "BroadcastInfoUpdate") info = n.userInfo();
    });
  }
  auto b = broadcast("b");
  auto config = std::make_shared<HXEncoderConfig>();
  config->setName("720p");
  config->setDescript("720p 30 fps");
  b->setSelectedEncoderConfig(config);
  service->setSelectedBroadcast(b);
  EXPECT_EQ(seen, (std::vector<std::string>{"hxSplashUriChangeNotification", "EncoderConfigUpdate",
                                            "BroadcastInfoUpdate"}));
  EXPECT_EQ(info, (nlohmann::json{{"encoderDescription", "720p 30 fps"}}));
  rig.drain();
  // The window's button refresh comes only after the drain, once.
  EXPECT_EQ(rig.window->count("buttons"), 1);
}

// Stopping from StreamingToEvent or VerifyingLive with a broadcast selected moves to Stopping and
// uploads. PrebroadcastTest, or having no broadcast, leaves the status unchanged and logs why.
// Every case kills the timer once.
TEST_F(ServiceTest, StopFromLiveIsNormalAndFromAnyOtherStateAnError) {
  struct Case {
    int32_t status;
    bool selected;
    int32_t statusAfter;
    bool upload;
    const char* log;
  };
  const Case cases[] = {
      {HXStreamingStatusStreamingToEvent, true, HXStreamingStatusStopping, true, nullptr},
      {HXStreamingStatusVerifyingLive, true, HXStreamingStatusStopping, true, nullptr},
      {HXStreamingStatusPrebroadcastTest, true, HXStreamingStatusPrebroadcastTest, false,
       "-[HXStreamingService stopStream]: Stop failed due to invalid state: HXStreamingStatusPrebroadcastTest"},
      {HXStreamingStatusStreamingToEvent, false, HXStreamingStatusStreamingToEvent, false,
       "-[HXStreamingService stopStream]: Stop failed due to no broadcast selected"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    service->setSelectedBroadcast(c.selected ? broadcast("b") : nullptr);
    rig.setStatus(c.status);
    // Clearing the recorded window calls makes each count belong to this case alone.
    rig.window->clear();
    service->stopStream();
    rig.drain();
    EXPECT_EQ(rig.manager->streamingStatus(), c.statusAfter) << c.status;
    EXPECT_EQ(rig.window->count("killTimer"), 1);
    EXPECT_EQ(rig.window->count("upload"), c.upload ? 1 : 0) << c.status;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
  }
}

TEST_F(ServiceTest, RecorderStoppedEndsTheStreamWithTheRightBanner) {
  // Making the service current is what lets it observe the recorder.
  rig.manager->setStreamingService(service);
  rig.drain();
  int ends = 0;
  rig.center.addObserver("StreamEndNotification", nullptr, [&](const Notification&) { ++ends; });

  // The recorder walks its lifecycle; only the step to stopped ends the stream.
  const auto runRecorder = [&] {
    ASSERT_TRUE(rig.recorder->setRecorderState(Recorder::kStarting));
    ASSERT_TRUE(rig.recorder->setRecorderState(Recorder::kRunning));
  };
  const auto stopRecorder = [&] {
    ASSERT_TRUE(rig.recorder->setRecorderState(Recorder::kStopping));
    ASSERT_TRUE(rig.recorder->setRecorderState(Recorder::kStopped));
  };

  // A change to a running state does nothing.
  rig.setStatus(HXStreamingStatusStreamingToEvent);
  runRecorder();
  rig.drain();
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusStreamingToEvent);

  struct Case {
    int32_t status;
    bool finish;
    std::string banner;
  };
  // With showFinishBroadcast set, Stopping gives the plain "Streaming stopped" banner; without it,
  // the prebroadcast banner. Error gives no banner. Every case ends at Ready with its event queue
  // emptied, and posts one stream-end notification, three in all.
  const Case cases[] = {
      {HXStreamingStatusStopping, true, "banner Streaming stopped 3 0"},
      {HXStreamingStatusStopping, false, "banner Prebroadcast streaming stopped 3 0"},
      {HXStreamingStatusError, false, ""},
  };
  for (const auto& c : cases) {
    rig.window->clear();
    // A pending event queued before each stop, so its removal can be checked.
    service->queueStreamEvent({5.0f, [] {}, "pending"});
    service->setShowFinishBroadcast(c.finish);
    rig.setStatus(c.status);
    stopRecorder();
    rig.drain();
    EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusReady);
    EXPECT_EQ(service->queuedEventCount(), 0u);
    const auto calls = rig.window->calls();
    if (c.banner.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_EQ(calls, std::vector<std::string>{c.banner});
    }
    // The recorder is set running again so the next case's stop is again a step to stopped.
    runRecorder();
  }
  EXPECT_EQ(ends, 3);

  // A deactivated service no longer observes the recorder.
  rig.manager->setStreamingService(nullptr);
  EXPECT_FALSE(service->observesRecorder());
  stopRecorder();
  EXPECT_EQ(ends, 3);
}

// A warning-level event is only logged, with level 1, and leaves the status and window untouched.
// An error-level event sets Error and kills the timer.
TEST_F(ServiceTest, AnErrorEventFailsTheStreamAndOthersAreOnlyLogged) {
  LogCapture log;
  rig.setStatus(HXStreamingStatusStreamingToEvent);
  service->streamEventOccurred("Device Disconnected", "Camera 1", StreamEventChannel::kLevelWarning);
  rig.drain();
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusStreamingToEvent);
  EXPECT_TRUE(log.contains("Stream event received. Message: Device Disconnected, Description: Camera 1, Level: 1"));
  EXPECT_TRUE(rig.window->calls().empty());

  service->streamEventOccurred("Stream Error: Connection Failed", "No route", StreamEventChannel::kLevelError);
  rig.drain();
  EXPECT_EQ(rig.manager->streamingStatus(), HXStreamingStatusError);
  EXPECT_EQ(rig.window->calls(), std::vector<std::string>{"killTimer"});
}

// Events at 1.0 and 1.5 s. At 1.0 nothing runs, so an event is due only once its time is passed.
// At 2.0 both are past, yet only the first runs. The two later calls run golive, and the single
// log line shows verify ran once.
TEST_F(ServiceTest, QueuedEventsRunOncePastTheirTimeOneACall) {
  LogCapture log;
  std::vector<std::string> ran;
  service->queueStreamEvent({1.0f, [&] { ran.push_back("verify"); }, "verify"});
  service->queueStreamEvent({1.5f, [&] { ran.push_back("golive"); }, "golive"});
  service->checkQueuedEvents(1.0f);
  EXPECT_TRUE(ran.empty());
  service->checkQueuedEvents(2.0f);
  EXPECT_EQ(ran, std::vector<std::string>{"verify"});
  service->checkQueuedEvents(2.0f);
  service->checkQueuedEvents(3.0f);
  EXPECT_EQ(ran, (std::vector<std::string>{"verify", "golive"}));
  EXPECT_EQ(log.count("start queued event: verify"), 1);
  EXPECT_EQ(service->queuedEventCount(), 0u);
}

// In the base, statuses 0, 1, 2, 12 and -1 all give the undefined text. Type numbers 0 to 7 map to
// the listed names in order.
TEST(StreamingServiceTexts, StatusTextsAndTypeNames) {
  for (int32_t status : {0, 1, 2, 12, -1})
    EXPECT_EQ(HXStreamingService::baseStringForServiceStatus(status), "Stream Status Undefined") << status;
  EXPECT_EQ(HXStreamingService::baseStringForServiceStatus(10), "Stopping stream.  Please wait.");
  EXPECT_EQ(HXStreamingService::baseStringForServiceStatus(9), "Streaming Live");
  const std::vector<std::string> names{"Record To File", "Generic (RTMP/UDP)", "Brisca", "YouTube",
                                       "The Cube", "Stretch Internet", "Facebook", "Periscope - Beta"};
  for (int32_t type = 0; type < 8; ++type) EXPECT_EQ(HXStreamingService::nameForType(type), names[type]);
}
