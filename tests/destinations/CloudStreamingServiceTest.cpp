// The own cloud destination against the local fake cloud platform: sites and broadcasts,
// the start verification and the stop confirmation with their time limits on a manual
// clock, the event log by level, ad metadata rules and the resumed-broadcast profile
// cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "CloudDestinationTestSupport.h"
#include "cloud/HXSiteProtocol.h"
#include "foundation/HXAlertPresenter.h"
#include "foundation/HXStreamStats.h"
#include "support/CloudServerTest.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using destinations_test::CloudRig;
using destinations_test::DestinationRig;
using destinations_test::pump;
using nlohmann::json;

namespace {

class CloudStreamingServiceTest : public CloudServerTest {};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(CloudStreamingServiceTest, SitesAndBroadcastsComeFromTheCloud) {
  LogCapture log;
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());

  const auto sites = c.service->sites();
  ASSERT_TRUE(sites);
  ASSERT_EQ(sites->size(), 2u);
  EXPECT_EQ(c.service->selectedSite()->title(), "North & South High");
  ASSERT_EQ(c.service->broadcasts()->size(), 2u);
  // The first section shows its title by default.
  EXPECT_EQ(c.service->selectedBroadcast()->title().value_or(""), "[NEWS] - Game 3");

  ASSERT_TRUE(server_->waitForRequests("/api/broadcast/details", 1));
  ASSERT_EQ(server_->requestsTo("/api/sites").size(), 1u);
  const auto index = server_->requestsTo("/api/broadcast/index");
  ASSERT_FALSE(index.empty());
  EXPECT_EQ(index.back().query.value("site", ""), "north&south");
  const auto details = server_->requestsTo("/api/broadcast/details");
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details.back().body, (json{{"id", 501}}));
  EXPECT_EQ(log.count("UpdateBroadcasts returned [2] broadcasts."), 1);

  // A reload asked to select a saved broadcast; an unknown one is only logged.
  c.service->updateBroadcasts({nullptr, "502"});
  ASSERT_TRUE(pump([&] {
    return c.service->selectedBroadcast() && c.service->selectedBroadcast()->identifier() == 502 &&
           c.service->outstandingRequests() == 0;
  }));
  EXPECT_EQ(c.rig.window->count("banner Broadcast Saved 3 0"), 1);
  c.service->updateBroadcasts({nullptr, "999"});
  ASSERT_TRUE(pump([&] {
    return log.count("broadcastID [999] not found in event list.") == 1 && c.service->selectedBroadcast() &&
           c.service->outstandingRequests() == 0;
  }));

  // The cloud's pages carry the broadcast; the finish page waits for the main queue.
  c.service->editBroadcast();
  c.service->finishBroadcast();
  ASSERT_TRUE(pump([&] { return c.windows->pages().size() == 2; }));
  EXPECT_EQ(c.windows->pages()[0].rfind("edit " + server_->url("web/broadcast/edit?lang=en&site="), 0), 0u)
      << c.windows->pages()[0];
  EXPECT_NE(c.windows->pages()[1].find("&id="), std::string::npos) << c.windows->pages()[1];
}

TEST_F(CloudStreamingServiceTest, StatusTexts) {
  CloudRig c(*server_);
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Stream Status Undefined"}, {2, "Stream Status Undefined"}, {3, "Ready"},
      {5, "Prebroadcast Test Stream Started"}, {7, "Stream Is Live..."}, {8, "Stream Is Live..."},
      {9, "Streaming Live"}, {11, "ERROR: Check Network and Refresh Broadcasts"}, {12, "Stream Status Undefined"}};
  for (const auto& [status, label] : cases) EXPECT_EQ(c.service->stringForServiceStatus(status), label) << status;
}

// One pass starts at the first packet; the passes go on (2 s apart) until the cloud
// reports the expected state or the time limit passes. An empty state is no confirmation.
TEST_F(CloudStreamingServiceTest, StartVerificationWaitsForTheCloudStateUpToItsLimit) {
  struct Case {
    const char* cloudState;
    bool test;
    int32_t finalStatus;
    bool sawVerifying;  // status 8 after 15 s
  };
  const Case cases[] = {
      {"testing", true, HXStreamingStatusPrebroadcastTest, false},
      {"streaming", false, HXStreamingStatusStreamingToEvent, false},
      {"", true, HXStreamingStatusError, true},
      {"test", false, HXStreamingStatusError, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("cloud state '") + k.cloudState + "'");
    ASSERT_TRUE(server_->reset());
    server_->clearRequests();
    LogCapture log;
    // Set before the sign-in, which reads the details the first pass looks at.
    ASSERT_TRUE(server_->setBroadcastStatus(501, k.cloudState, true));
    CloudRig c(*server_);
    ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
    std::vector<int32_t> statuses;
    auto token = c.rig.manager->addPropertyObserver("streamingStatus",
                                                    [&] { statuses.push_back(c.rig.manager->streamingStatus()); });
    c.rig.setStatus(HXStreamingStatusStarting);
    c.service->verifyStreamState(k.test);
    ASSERT_TRUE(pump([&] { return c.status() == k.finalStatus && c.service->outstandingRequests() == 0; }, 120s))
        << c.status();
    c.rig.manager->removePropertyObserver(token);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), HXStreamingStatusVerifyingLive) > 0, k.sawVerifying);
    if (k.finalStatus == HXStreamingStatusError) {
      EXPECT_GT(c.clock->elapsed(), 90s);
      EXPECT_EQ(log.count("Stream event received. Message: Start Failure, Description: Streaming failed to start, "
                          "Level: 0"),
                1);
      ASSERT_TRUE(server_->waitForRequests("/api/broadcast/log/error", 1));
      EXPECT_EQ(server_->requestsTo("/api/broadcast/log/error")[0].body,
                (json{{"id", 501}, {"message", "Start Failure - Streaming failed to start"}}));
    } else {
      EXPECT_LT(c.clock->elapsed(), 15s);
      EXPECT_EQ(log.count(std::string("CMS state [") + k.cloudState + "] is OK."), 1);
    }
  }
}

TEST_F(CloudStreamingServiceTest, StopConfirmationEndsConfirmedForcedOrFailed) {
  struct Case {
    const char* label;
    const char* cloudState;
    bool hold;
    json stopAnswer;  // null: the fake's own
    // After 300 s of unconfirmed checks the stop is forced; a refusal ends the handling
    // as failed rather than never.
    bool success;
    size_t stopRequests;
  };
  const Case cases[] = {
      {"the cloud reports the stop", "stopped", false, nullptr, true, 0},
      {"a test state counts as stopped", "test", false, nullptr, true, 0},
      {"the forced stop is refused", "streaming", true,
       json{{"success", false}, {"error", {{"code", 409}, {"message", "Busy"}}}}, false, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(server_->reset());
    server_->clearRequests();
    LogCapture log;
    CloudRig c(*server_);
    ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
    // The checks a poll apart: the 300 s limit passes in a few of them.
    c.stepBy(50s);
    ASSERT_TRUE(server_->setBroadcastStatus(501, k.cloudState, k.hold));
    if (!k.stopAnswer.is_null())
      ASSERT_TRUE(server_->override({{"method", "POST"}, {"path", "/api/broadcast/stop"}, {"body", k.stopAnswer}}));
    std::atomic<int> result{-1};
    std::thread worker([&] { c.service->stopBroadcast([&](bool ok) { result = ok ? 1 : 0; }); });
    const bool finished = pump([&] { return result.load() >= 0; }, 180s);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result.load(), k.success ? 1 : 0);
    if (k.stopRequests) ASSERT_TRUE(server_->waitForRequests("/api/broadcast/stop", k.stopRequests));
    EXPECT_EQ(server_->requestsTo("/api/broadcast/stop").size(), k.stopRequests);
    if (k.stopRequests) {
      EXPECT_GE(c.clock->elapsed(), 300s);
      // One check a poll: a handful within the limit, not hundreds.
      EXPECT_LE(server_->requestsTo("/api/broadcast/details").size(), 12u);
      EXPECT_EQ(log.count("Broadcast isn't stopped after 300 seconds, trying to force stop"), 1);
      EXPECT_EQ(server_->requestsTo("/api/broadcast/stop")[0].body,
                (json{{"id", 501}, {"vorn_uuid", c.rig.settings->vornInstanceUUID()}}));
    } else {
      EXPECT_EQ(log.count("Stream event received. Message: stopBroadcast, Description: Strevio detected stream stop., "
                          "Level: 3"),
                1);
    }
  }
}

// A test stream's stop check still waiting when the countdown to live starts (a slow
// cloud) ends there: the live state the cloud reports next is not a stop to force.
TEST_F(CloudStreamingServiceTest, AStreamStartedDuringTheStopCheckEndsItWithoutAForcedStop) {
  LogCapture log;
  std::atomic<bool> held{true};  // outlives the rig, whose clock driver asks it
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  ASSERT_TRUE(server_->setBroadcastStatus(501, "testing", true));
  c.setPace([&] { return !held.load(); });
  server_->clearRequests();
  std::atomic<bool> completed{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    c.service->stopBroadcast([&](bool) { completed = true; });
    returned = true;
  });
  ASSERT_TRUE(server_->waitForRequests("/api/broadcast/details", 1));
  c.service->startCountdownToLive();
  const bool ended = pump([&] { return returned.load(); }, 60s);
  held = false;  // a check still waiting runs on to its limit rather than for good
  pump([&] { return returned.load(); }, 180s);
  worker.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(completed.load());
  EXPECT_EQ(log.count("Stop check ended: a new stream is starting"), 1);
  EXPECT_EQ(log.count("Broadcast isn't stopped after 300 seconds, trying to force stop"), 0);
  EXPECT_TRUE(server_->requestsTo("/api/broadcast/stop").empty());

  // The countdown may also start before the check itself does: the stop's own stream
  // (the first, 0) is what counts, and the check ends before it asks.
  const int checks = log.count("Making sure broadcast is stopped.");
  returned = false;
  std::thread late([&] {
    c.service->stopBroadcast([&](bool) { completed = true; }, 0);
    returned = true;
  });
  EXPECT_TRUE(pump([&] { return returned.load(); }, 180s));
  late.join();
  EXPECT_FALSE(completed.load());
  EXPECT_EQ(log.count("Stop check ended: a new stream is starting"), 2);
  EXPECT_EQ(log.count("Making sure broadcast is stopped."), checks);
  EXPECT_TRUE(server_->requestsTo("/api/broadcast/stop").empty());
}

TEST_F(CloudStreamingServiceTest, EventLogPostsByLevel) {
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "/api/broadcast/log/error"}, {1, "/api/broadcast/log/warning"}, {3, "/api/broadcast/log/event"},
      {2, "/api/broadcast/log/event"}};
  for (const auto& [level, path] : cases) {
    SCOPED_TRACE(path);
    server_->clearRequests();
    c.service->logCMSEvent("Title", "What \"happened\"", level);
    ASSERT_TRUE(pump([&] { return c.service->outstandingRequests() == 0; }));
    ASSERT_TRUE(server_->waitForRequests(path, 1));
    const auto posted = server_->requestsTo(path);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, (json{{"id", 501}, {"message", "Title - What \"happened\""}}));
  }
  // Without a broadcast nothing is posted.
  c.service->setBroadcasts({});
  server_->clearRequests();
  c.service->logCMSEvent("Title", "Nobody listens", 3);
  EXPECT_EQ(c.service->outstandingRequests(), 0);
}

TEST_F(CloudStreamingServiceTest, AdMetadataOnlyInTheLiveStream) {
  LogCapture log;
  CloudRig c(*server_);
  const std::pair<int32_t, int> cases[] = {
      {HXStreamingStatusReady, 0}, {HXStreamingStatusPrebroadcastTest, 1}, {HXStreamingStatusStopping, 1}};
  for (const auto& [status, rejected] : cases) {
    SCOPED_TRACE(status);
    log.clear();
    c.rig.setStatus(status);
    EXPECT_EQ(c.service->insertMetadataType("", "adBreakStart", 1), 0.0f);
    EXPECT_EQ(log.count("Rejecting ad metadata: adBreakStart : 1"), rejected);
  }
}

TEST_F(CloudStreamingServiceTest, ProfileCacheOfAResumedBroadcast) {
  LogCapture log;
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  const fs::path file = c.rig.dir.path() / "501.json";
  const json fresh = {{"profiles", json::array({{{"short_name", "fresh"}}})},
                      {"master_indexes", json::array({{{"name", "fresh.m3u8"}}})},
                      {"stream", {{"file_endpoint", {{"secret", "s"}}}}}};
  auto stats = c.rig.settings->streamStats();

  // A first live start writes the cache: keys in order, pretty, ASCII.
  stats->setDetectedNetworkUploadSpeed(4000000);
  json answer = fresh;
  c.service->checkAndLoadCachedStreamSettings(answer);
  EXPECT_EQ(answer, fresh);
  EXPECT_EQ(readFile(file),
            "{\n  \"profiles\": [\n    {\n      \"short_name\": \"fresh\"\n    }\n  ],\n  \"master_indexes\": [\n    {\n"
            "      \"name\": \"fresh.m3u8\"\n    }\n  ],\n  \"up_speed\": 4000000\n}\n");

  struct Case {
    const char* label;
    std::string cache;  // the file's text before the start
    int64_t cachedSpeed;
    int64_t speedNow;
    bool warned;
    bool cachedUsed;
  };
  const json cached = {{"profiles", json::array({{{"short_name", "cached"}}})},
                       {"master_indexes", json::array({{{"name", "cached.m3u8"}}})},
                       {"up_speed", 4000000}};
  const Case cases[] = {
      {"much slower now", cached.dump(), 4000000, 2999999, true, true},
      {"exactly three quarters", cached.dump(), 4000000, 3000000, false, true},
      {"empty file", "", 0, 1, false, false},
      {"empty profiles", json{{"profiles", json::array()}, {"master_indexes", json::array()}, {"up_speed", 8}}.dump(),
       8, 1, true, false},
      {"not JSON", "{\"profiles\": [", 0, 1, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    log.clear();
    std::ofstream(file, std::ios::trunc) << k.cache;
    stats->setDetectedNetworkUploadSpeed(k.speedNow);
    json start = fresh;
    c.service->checkAndLoadCachedStreamSettings(start);
    EXPECT_EQ(log.count("Warning resuming a stream that was started with a much higher bandwidth result.  Stream "
"stared with [" + std::to_string(k.cachedSpeed) + "] bps currently [" + std::to_string(k.speedNow) + "]"),
              k.warned ? 1 : 0);
    EXPECT_EQ(start["profiles"], (k.cachedUsed ? cached : fresh)["profiles"]);
    EXPECT_EQ(log.count("Using cached profile and master indexes for broadcast id [501]"), k.cachedUsed ? 1 : 0);
    EXPECT_EQ(log.count("Could not parse profiles from disk"), !k.cachedUsed && !k.cache.empty() ? 1 : 0);
  }
}

TEST_F(CloudStreamingServiceTest, ProfileCacheNamesOnlyPlainFileNames) {
  CloudRig c(*server_);
  const std::pair<json, bool> cases[] = {
      {501, true},          {"abc-1_2.x", true}, {"../501", false}, {"a/b", false},  {"..", false},
      {"", false},          {nullptr, false},    {"a b", false},    {"x\\y", false}, {std::string(200, 'a'), false}};
  for (const auto& [identifier, accepted] : cases) {
    SCOPED_TRACE(identifier.dump());
    const auto path = c.service->profileCachePath(identifier);
    EXPECT_EQ(path.has_value(), accepted);
    if (path) EXPECT_EQ(path->parent_path(), c.rig.dir.path());
  }
}

TEST_F(CloudStreamingServiceTest, GoLiveMetadataCountsFromZeroToMinusThree) {
  LogCapture log;
  CloudRig c(*server_);
  c.rig.setStatus(HXStreamingStatusStreamingToEvent);
  c.service->startGoLiveMetadata();
  ASSERT_TRUE(pump([&] { return log.count("golive: -3") == 1; }));
  // The timer is gone after -3: a further second sends nothing.
  c.clock->advance(5s);
  DestinationRig::drain();
  for (const char* n : {"0", "-1", "-2", "-3"}) EXPECT_EQ(log.count(std::string("golive: ") + n), 1) << n;
  EXPECT_EQ(log.count("golive: -4"), 0);
}

// Only the stop the operator asked for on the way to live starts the countdown; a test
// stream that ends by itself goes back to Ready.
TEST_F(CloudStreamingServiceTest, OnlyARequestedTestStopCountsDownToLive) {
  LogCapture log;
  ASSERT_TRUE(server_->setBroadcastStatus(501, "test"));
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  c.rig.setStatus(HXStreamingStatusPrebroadcastTest);
  ASSERT_TRUE(c.rig.recorder->setRecorderState(Recorder::kStarting));
  ASSERT_TRUE(c.rig.recorder->setRecorderState(Recorder::kRunning));
  ASSERT_TRUE(c.rig.recorder->setRecorderState(Recorder::kStopping));
  ASSERT_TRUE(c.rig.recorder->setRecorderState(Recorder::kStopped));
  ASSERT_TRUE(pump([&] {
    return c.status() == HXStreamingStatusReady &&
           log.count("Stream event received. Message: stopBroadcast, Description: Strevio detected stream stop., "
                     "Level: 3") == 1 &&
           c.service->outstandingRequests() == 0;
  }));
  EXPECT_EQ(log.count("Starting Countdown to Live from Stop Test Stream"), 0);
  EXPECT_EQ(c.rig.window->count("banner Prebroadcast streaming stopped 3 0"), 1);
}

// The cloud's pages name their broadcast in an answer header; a page without it names 0,
// and closing its window reloads the list without selecting anything new.
TEST_F(CloudStreamingServiceTest, BroadcastPagesNameTheirBroadcastInAHeader) {
  LogCapture log;
  CloudRig c(*server_);
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  const std::pair<std::string, int64_t> cases[] = {
      {"web/broadcast/edit?lang=en&site=north%26south&id=502", 502},
      {"web/broadcast/after?site=north%26south&id=", 0},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    int64_t identifier = -1;
    c.service->pageBroadcastIdentifier(server_->url(path), [&](int64_t id) { identifier = id; });
    ASSERT_TRUE(pump([&] { return identifier >= 0; }));
    EXPECT_EQ(identifier, expected);
  }
  c.service->broadcastPageClosed(502);
  ASSERT_TRUE(pump([&] {
    return c.service->selectedBroadcast() && c.service->selectedBroadcast()->identifier() == 502 &&
           c.service->outstandingRequests() == 0;
  }));
  c.service->broadcastPageClosed(0);
  ASSERT_TRUE(pump([&] { return log.count("broadcastID [0] not found in event list.") == 1; }));
}

// A stop check that cannot be asked (no site with an identifier) answers as an error at
// once instead of holding the stop handling.
TEST_F(CloudStreamingServiceTest, StopCheckWithoutASiteEndsAsAnError) {
  LogCapture log;
  CloudRig c(*server_);
  c.service->setBroadcasts({NZBroadcast::createWithDetails({{"id", 7}, {"title", "Orphan"}})});
  ASSERT_TRUE(pump([&] { return c.service->selectedBroadcast() != nullptr; }));
  std::atomic<int> result{-1};
  std::thread worker([&] { c.service->stopBroadcast([&](bool ok) { result = ok ? 1 : 0; }); });
  const bool finished = pump([&] { return result.load() >= 0; });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(log.count("Failed getting broadcast details"), 1);
  EXPECT_EQ(log.count("Stream event received. Message: stopBroadcast, Description: Strevio detected stream stop., "
                      "Level: 3"),
            1);
}

// The start request carries the subtitle rendition only for a captioned broadcast once
// caption data was seen.
TEST_F(CloudStreamingServiceTest, StartCarriesSubtitlesOnlyForACaptionedBroadcastWithCaptions) {
  struct Case {
    const char* label;
    int64_t broadcast;
    bool captionsSeen;
    bool subtitles;
  };
  const Case cases[] = {
      {"captioned broadcast, captions seen", 501, true, true},
      {"captioned broadcast, no captions seen", 501, false, false},
      {"broadcast without captions", 502, true, false},
  };
  const json rendition = {{"GROUP-ID", "subs"}, {"NAME", "English"},  {"LANGUAGE", "eng"},
                          {"URI", "English.webvtt/index.m3u8"},     {"DEFAULT", false}, {"AUTOSELECT", true},
                          {"FORCED", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(server_->reset());
    server_->clearRequests();
    CloudRig c(*server_);
    ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
    if (k.broadcast != 501) {
      c.service->updateBroadcasts({nullptr, std::to_string(k.broadcast)});
      ASSERT_TRUE(pump([&] {
        return c.service->selectedBroadcast() && c.service->selectedBroadcast()->identifier() == k.broadcast &&
               c.service->outstandingRequests() == 0;
      }));
    }
    c.rig.settings->setClosedCaptionDataDetected(k.captionsSeen);
    ASSERT_TRUE(server_->override({{"method", "POST"},
                                   {"path", "/api/broadcast/start"},
                                   {"body", {{"success", false}, {"error", {{"code", 409}, {"message", "Busy"}}}}}}));
    c.service->startTestMode();
    ASSERT_TRUE(server_->waitForRequests("/api/broadcast/start", 1));
    const json body = server_->requestsTo("/api/broadcast/start")[0].body;
    if (k.subtitles) {
      EXPECT_EQ(body["subtitles"], json::array({rendition}));
    } else {
      EXPECT_FALSE(body.contains("subtitles")) << body.dump();
    }
    // Refused, so that no stream starts; the refusal is reported and logged to the cloud.
    ASSERT_TRUE(pump([&] { return c.status() == HXStreamingStatusError && c.service->outstandingRequests() == 0; }));
  }
}

namespace {

class RecordingAlerts : public HXAlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    alerts_.push_back(title + " / " + body);
  }
  void chooseDirectory(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
  std::vector<std::string> alerts() {
    std::lock_guard lock(mutex_);
    return alerts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> alerts_;
};

}  // namespace

// A stop the cloud does not confirm tells the operator to check the network when the
// cloud client's last request got no answer, else to check the broadcast.
TEST_F(CloudStreamingServiceTest, UnconfirmedStopNamesTheNetworkOnlyWhenTheCloudIsUnreachable) {
  struct Case {
    const char* label;
    bool cloudGone;
    int32_t reachability;
    const char* alert;
  };
  const Case cases[] = {
      {"the cloud answers an unknown state", false, 1,
       "Error Encountered Stopping Broadcast / Please check the status of your broadcast.  Contact support for "
       "questions."},
      {"the cloud cannot be reached", true, 0,
       "Error Encountered Stopping Broadcast / Network Error: Check your network connection."},
  };
  auto alerts = std::make_shared<RecordingAlerts>();
  HXAlertPresenter::setShared(alerts);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    std::string error;
    auto own = CloudFakeServer::start(&error);  // one this case may stop
    ASSERT_TRUE(own) << error;
    {
      CloudRig c(*own);
      ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
      EXPECT_EQ(c.api->networkReachabilityStatus(), 1);
      ASSERT_TRUE(own->setBroadcastStatus(501, "archived", true));
      if (k.cloudGone) own.reset();
      const size_t before = alerts->alerts().size();
      c.service->recorderStopAction();
      ASSERT_TRUE(pump([&] {
        return alerts->alerts().size() > before && !c.service->waitingForGoLive() &&
               c.service->outstandingRequests() == 0;
      }));
      EXPECT_EQ(alerts->alerts().back(), k.alert);
      EXPECT_EQ(c.api->networkReachabilityStatus(), k.reachability);
    }
  }
  HXAlertPresenter::setShared(nullptr);
}
