// The adaptive bitrate rules on synthetic upload statistics: minimum bitrate, the scale
// factor table, what is posted to the encoder manager, the over-output warning, and the
// backlog monitor's thresholds on a stepped clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/HXSettings.h"
#include "foundation/StreamingServiceDirectory.h"
#include "platform/NotificationCenter.h"
#include "transport/AdaptiveBitrateManager.h"
#include "transport/HXStreamStatusNotification.h"
#include "TransportTestSupport.h"

using namespace transport_test;

namespace {

// Builds an encoder profile from the given size, frame rate and recommended bitrate; the fixture's
// stream name travels to the manager as this profile's name.
std::shared_ptr<HXEncoderConfig> profile(const std::string& name, int w, int h, double fps, double bitrate) {
  auto cfg = std::make_shared<HXEncoderConfig>();
  cfg->setName(name);
  cfg->setWidth(w);
  cfg->setHeight(h);
  cfg->setFrameRate(fps);
  cfg->setRecommendedBitrate(bitrate);
  return cfg;
}

// A manager of its own stream name with a recording service, its own notification
// centre, a backlog the test sets and a recorder that reads stopped (no follow-up checks).
struct Fixture {
  explicit Fixture(const std::string& name, double bitrate = 1e6) {
    service = std::make_shared<TestService>(0, makeBroadcast("t", "srt://127.0.0.1:1", {"x"}));
    AdaptiveBitrateManager::Environment env;
    env.notificationCenter = &center;
    env.streamingService = [s = service] { return s; };
    env.segmentBufferLength = [] { return 5.0; };
    env.recorderState = [] { return RecorderState::Stopped; };
    // Captures the fixture, so check() can change the backlog the manager reads on its next
    // update.
    env.backlogForStream = [this](const std::string&) { return backlog; };
    env.clock = clock;
    // sharedManagerInit registers the manager under the profile's name, which is how the static
    // lookups and reportUploadStats below find it; a second manager of the same name replaces the
    // first.
    manager = AdaptiveBitrateManager::sharedManagerInit(profile(name, 320, 240, 30, bitrate), env);
    token = center.addObserver("EncoderBitrateScalerChanged", nullptr,
                               [this](const Notification& n) { posted.push_back(n.userInfo()); });
    statusToken = center.addObserver("StreamerBacklogNotification", nullptr, [this](const Notification& n) {
      statuses.push_back(*std::static_pointer_cast<HXStreamStatusNotification>(n.object()));
    });
  }
  // The observers are removed in the body because members are destroyed in reverse order: statuses
  // and posted go before manager, so nothing posted while the manager is torn down may still reach
  // their lambdas.
  ~Fixture() {
    center.removeObserver(token);
    center.removeObserver(statusToken);
  }
  // The backlog is stored first so that updateNotification(), which reads it through
  // backlogForStream, sees the new value.
  void check(float backlogSeconds) {
    backlog = backlogSeconds;
    manager->updateNotification();
  }

  NotificationCenter center;
  std::shared_ptr<TestService> service;
  // The manager gets this same clock, so advancing it in a test moves the manager's time with no
  // real wait.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<AdaptiveBitrateManager> manager;
  float backlog = 0;
  std::vector<nlohmann::json> posted;
  std::vector<HXStreamStatusNotification> statuses;
  NotificationCenter::ObserverToken token{}, statusToken{};
};

}  // namespace

TEST(AdaptiveBitrateManager, MinimumBitrateFollowsThePictureRateAndNeverExceedsTheProfile) {
  // 1548288 is 1280 × 720 × 30 × 0.056; with a recommended bitrate of only 1e6 the expected
  // minimum is 1e6, never above the profile.
  EXPECT_FLOAT_EQ(AdaptiveBitrateManager::calculateMinimumBitrate(*profile("a", 1280, 720, 30, 4e6)), 1548288.0f);
  EXPECT_FLOAT_EQ(AdaptiveBitrateManager::calculateMinimumBitrate(*profile("a", 1280, 720, 30, 1e6)), 1e6f);
}

TEST(AdaptiveBitrateManager, ScaleFactorTable) {
  // M is the minimum for 1280×720 at 30 frames from the test above, so the cases can put that
  // floor above or below a given ratio.
  const float M = 1548288.0f;
  struct Case {
    const char* what;
    AdaptiveBitrateManager::ScaleInputs in;
    float factor;
  };
  // upload, stream, encoded, configured, minimum, previous, backlog, growth
  const std::vector<Case> cases = {
      {"0.87 rounds down", {0.87e6f, 1e6f, 1e6f, 1e6f, 1e5f, 1.0f, 15, false}, 0.8f},
      {"0.99 rounds down", {0.99e6f, 1e6f, 1e6f, 1e6f, 1e5f, 1.0f, 15, false}, 0.9f},
      {"fast uplink", {2e6f, 1e6f, 1e6f, 1e6f, 1e5f, 0.5f, 15, false}, 1.0f},
      {"small steady backlog keeps the factor", {0.5e6f, 1e6f, 1e6f, 1e6f, 1e5f, 0.8f, 5, false}, 0.8f},
      {"growing 61 s backlog", {5e6f, 4e6f, 4e6f, 4e6f, M, 1.0f, 61, true}, 0.5f},
      {"growing 61 s backlog, floor above 0.5", {5e6f, 2e6f, 2e6f, 2e6f, M, 1.0f, 61, true}, 0.7f},
      {"never below the minimum", {0.4e6f, 4e6f, 4e6f, 4e6f, M, 1.0f, 15, false}, 0.3f},
      {"stream above encoded uses the stream", {0.6e6f, 1.2e6f, 1e6f, 1e6f, 1e5f, 1.0f, 15, false}, 0.5f},
      {"disconnected", {0, 0, 0, 1e6f, 1e5f, 1.0f, 15, false}, 0.4f},
  };
  // The expected factors are whole tenths rounded down. 0.87 gives 0.8 and 0.6/1.2 gives 0.5. With
  // the minimum as a floor, 1548288/4e6 ≈ 0.39 gives 0.3 and 1548288/2e6 ≈ 0.77 gives 0.7, where
  // the growing 61 s backlog alone gives 0.5.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(AdaptiveBitrateManager::scaleFactorFor(c.in), c.factor) << c.what;
}

TEST(AdaptiveBitrateManager, SetUpAndStartLeaveFactorOneAndConfiguredAverages) {
  Fixture f("abr-setup", 2e6);
  // Right after set-up the factor is 1 and both averages start at the configured 2e6, before any
  // segment has been reported.
  EXPECT_FLOAT_EQ(f.manager->encoderBitrateScaleFactor(), 1.0f);
  EXPECT_FLOAT_EQ(f.manager->avgUploadBitrate(), 2e6f);
  EXPECT_FLOAT_EQ(f.manager->avgEncodedBitrate(), 2e6f);
  EXPECT_EQ(AdaptiveBitrateManager::managerForStreamName("abr-setup"), f.manager);
  // An unregistered name finds no manager and is never asked to drop frames.
  EXPECT_EQ(AdaptiveBitrateManager::managerForStreamName("abr-none"), nullptr);
  EXPECT_FALSE(AdaptiveBitrateManager::dropEncodedFramesForStream("abr-none"));
}

TEST(AdaptiveBitrateManager, LoweredAndRaisedFactorsArePostedButNotTheReturnToOne) {
  Fixture f("abr-post");
  f.check(15);  // a backlog that lets the factor fall
  // 10 s of 1 Mb/s stream each; the upload times give averages of 0.87, 0.95, then above 1 Mb/s.
  struct Report {
    float uploadTime;
    std::optional<float> posted;
  };
  const std::vector<Report> reports = {{9.195402f, 0.8f}, {7.646698f, 0.9f}, {1.0f, std::nullopt}, {1.0f, std::nullopt}};
  for (const auto& r : reports) {
    // Cleared each round so a post can be tied to the report that caused it.
    f.posted.clear();
    f.manager->addSegmentInfo(1e6f, 1250000, 10.0f, r.uploadTime);
    if (r.posted) {
      ASSERT_EQ(f.posted.size(), 1u);
      EXPECT_EQ(f.posted[0]["streamName"], "abr-post");
      EXPECT_FLOAT_EQ(f.posted[0]["scaleFactor"].get<float>(), *r.posted);
    } else {
      EXPECT_TRUE(f.posted.empty());
    }
  }
  // The last two fast uploads brought the factor back to 1, and the loop above saw neither of them
  // post.
  EXPECT_FLOAT_EQ(f.manager->encoderBitrateScaleFactor(), 1.0f);

  // A muxer's report reaches the manager of its stream name; an unknown name is skipped.
  f.posted.clear();
  // The slow 40 s upload for the known name changes the factor and gives exactly one post; the
  // unknown name adds nothing to f.posted.
  AdaptiveBitrateManager::reportUploadStats("abr-post", 1e6, 1250000, 10.0, 40.0);
  AdaptiveBitrateManager::reportUploadStats("abr-nobody", 1e6, 1250000, 10.0, 40.0);
  EXPECT_EQ(f.posted.size(), 1u);
}

TEST(AdaptiveBitrateManager, OutputAboveOneAndAHalfTimesWarnsOnTheEleventhReport) {
  Fixture f("abr-over");
  // Each report is 1250000 bytes over 10 s, that is 1e6 bit/s or 1000 kbps against a desired 100
  // kbps. That is ten times the target and well over 1.5 times, yet ten such reports in a row stay
  // silent.
  for (int i = 0; i < 10; ++i) f.manager->addSegmentInfo(1e5f, 1250000, 10.0f, 5.0f);
  EXPECT_TRUE(f.service->events().empty());
  f.manager->addSegmentInfo(1e5f, 1250000, 10.0f, 5.0f);
  ASSERT_EQ(f.service->events().size(), 1u);
  EXPECT_EQ(f.service->events()[0].title, "Encoder Output Warning");
  EXPECT_EQ(f.service->events()[0].description,
            "Output bitrate too high.  output = [1000.000000]kbps desired = [100.000000]kbps");
  EXPECT_EQ(f.service->events()[0].level, 1u);
  // The count restarted; a report with no stream time resets it as well.
  for (int i = 0; i < 10; ++i) f.manager->addSegmentInfo(1e5f, 1250000, 10.0f, 5.0f);
  // A zero stream time resets the run, so the one report after it counts as the first again and no
  // second warning appears.
  f.manager->addSegmentInfo(1e5f, 1250000, 0.0f, 5.0f);
  f.manager->addSegmentInfo(1e5f, 1250000, 10.0f, 5.0f);
  EXPECT_EQ(f.service->events().size(), 1u);
}

TEST(AdaptiveBitrateManager, BacklogThresholds) {
  Fixture f("abr-monitor");
  LogWaiter log;
  struct Step {
    float backlog;
    int advanceSec;
    bool dropsFrames;
    std::vector<std::string> newEvents;
  };
  // Each step advances the clock before its check. The first warning, at 61 s of backlog, starts a
  // quiet period: 60 s later nothing repeats, while 121 s after it another warning comes. Frame
  // dropping starts above 120 s of backlog and the low bandwidth error above 300 s.
  const std::vector<Step> steps = {
      {60, 0, false, {}},
      {61, 0, false, {"Network Performance Warning"}},
      {120, 60, false, {}},  // second warning within 120 s: none
      {121, 61, true, {"Network Performance Warning"}},
      {300, 0, true, {}},
      {301, 0, true, {"Streaming Error: Low Bandwidth"}},
  };
  // Index of the first event not yet compared, so each step checks only the titles its own check
  // added.
  size_t seen = 0;
  for (const auto& s : steps) {
    f.clock->advance(std::chrono::seconds(s.advanceSec));
    f.check(s.backlog);
    EXPECT_EQ(f.manager->dropEncodedFrames(), s.dropsFrames) << s.backlog;
    EXPECT_EQ(AdaptiveBitrateManager::dropEncodedFramesForStream("abr-monitor"), s.dropsFrames) << s.backlog;
    const auto events = f.service->events();
    std::vector<std::string> titles;
    for (size_t i = seen; i < events.size(); ++i) titles.push_back(events[i].title);
    EXPECT_EQ(titles, s.newEvents) << s.backlog;
    seen = events.size();
  }
  const auto events = f.service->events();
  EXPECT_EQ(events[0].description, "Backlog = [61.000000] seconds Bitrate scaled = [1.000000]");
  EXPECT_EQ(events.back().description, "Check network conditions, a lower stream quality may be required.");
  EXPECT_EQ(events.back().level, 0u);
  EXPECT_EQ(log.count("Streamer cannot keep up.  Killing stream!!!"), 1);
  // Every check published its status; the recorder reads stopped, so each also cleared it.
  ASSERT_FALSE(f.statuses.empty());
  // The first status carries the first step's 60 s backlog.
  EXPECT_FLOAT_EQ(f.statuses[0].streamingBacklogSeconds, 60.0f);
}

TEST(AdaptiveBitrateManager, ReplacingAManagerStopsTheOldMonitorFirst) {
  LogWaiter log;
  Fixture first("abr-replace", 3e6);
  EXPECT_EQ(AdaptiveBitrateManager::maxBitrateStreamName(), "abr-replace");
  Fixture second("abr-replace", 2e6);
  // Creating the second manager of the same name stopped the first one's monitor, and each stop
  // message is logged once.
  EXPECT_EQ(log.count("Stopping Stream Status Notifications"), 1);
  EXPECT_EQ(log.count("Notifications Stopped"), 1);
  // Cleared by the stop, then set by the new manager.
  EXPECT_FLOAT_EQ(AdaptiveBitrateManager::maxConfiguredBitrate(), 2e6f);
  EXPECT_EQ(AdaptiveBitrateManager::managerForStreamName("abr-replace"), second.manager);
}

TEST(AdaptiveBitrateManager, EstimatedUploadTimeWithoutBacklog) {
  Fixture f("abr-estimate");
  f.check(0);
  // A registry whose current service the loop chooses.
  struct Directory : StreamingServiceDirectory {
    std::shared_ptr<StreamingServiceProtocol> service;
    std::shared_ptr<StreamingServiceProtocol> currentStreamingService() const override { return service; }
    bool streamStateActive() const override { return false; }
  };
  // The previous directory is kept and reinstalled at the end, so later tests see the registry
  // they started with; a failing EXPECT doesn't return early, so the reinstall still runs.
  const auto previous = StreamingServiceDirectory::installed();
  const auto directory = std::make_shared<Directory>();
  StreamingServiceDirectory::install(directory);
  struct Broadcast : HXBaseBroadcast {
    explicit Broadcast(int32_t p) : p_(p) {}
    int32_t protocol() const override { return p_; }
    int32_t p_;
  };
  const double segment = HXSettings::sharedManager().segmentBufferLength();
  // Protocol 1 expects a fixed 10 s; protocols 3 and 4 expect the segment buffer length from the
  // shared settings.
  for (const auto& [protocol, expected] : std::vector<std::pair<int32_t, double>>{{1, 10.0}, {3, segment}, {4, segment}}) {
    // A fresh service with a broadcast of that protocol becomes the directory's current one before
    // each estimate.
    directory->service = std::make_shared<TestService>(0, std::make_shared<Broadcast>(protocol));
    EXPECT_FLOAT_EQ(AdaptiveBitrateManager::estimatedUploadTime(), static_cast<float>(expected)) << protocol;
  }
  StreamingServiceDirectory::install(previous);
}
