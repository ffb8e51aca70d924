// The recorder with real encoders and stream sessions: start and stop through the
// states, refusals, the rendition limit, the restart wait on a stepped clock, and the
// feed thread's backlog, failure and bad-frame rules.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "encoding/EncoderInfo.h"
#include "encoding/EncoderManager.h"
#include "encoding/EncoderProtocol.h"
#include "encoding/VideoEncoder_Toolbox.h"
#include "foundation/HXSettings.h"
#include "platform/Process.h"
#include "support/FreePort.h"
#include "support/GatedTcpProxy.h"
#include "support/ManualClock.h"
#include "transport/Streamer.h"
#include "RecorderTestSupport.h"
#include "TransportTestSupport.h"

using namespace recorder_test;
using transport_test::LogWaiter;
using transport_test::TempDir;
using namespace std::chrono_literals;

namespace {

const std::vector<Rendition> kTwo = {{"a-high", 320, 180, 400000}, {"b-low", 160, 90, 150000}};

// `count` program frames from `first` on, as the mixer posts them; `paced` keeps fewer
// than 30 waiting, as a mixer whose encoders keep up.
void pushFrames(RecorderRig& rig, int first, int count, bool valid = true, bool paced = true) {
  for (int i = first; i < first + count; ++i) {
    auto frame = enctest::makeFrame(320, 180, i);
    frame->setIsValid(valid);
    if (paced) {
      ASSERT_TRUE(eventually([&] { return rig.handOff.count() < 30; }));
    }
    rig.handOff.push(frame);
  }
}

std::string udpUrl() { return "udp://127.0.0.1:" + std::to_string(40000 + (::getpid() % 20000)); }

class RecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestService> offlineService(const std::vector<Rendition>& renditions) {
    return std::make_shared<TestService>(StreamingServiceProtocol::kTypeRecordToFile,
                                             makeRecorderBroadcast("Offline", "file://" + (dir_.path() / "rec.flv").string(),
                                                                   renditions));
  }
  void stopAndWait(RecorderRig& rig) {
    rig.recorder->stopWithError(false);
    ASSERT_TRUE(rig.recorder->waitForStopped(120s));
    ASSERT_EQ(rig.recorder->recorderState(), Recorder::kStopped);
  }

  TempDir dir_;
  LogWaiter log_;
};

}  // namespace

TEST_F(RecorderTest, StartFeedsEveryRenditionAndStopFinishesThemOnce) {
  RecorderRig rig(offlineService(kTwo));
  rig.recorder->startProcessThread();  // a second call changes nothing
  ASSERT_TRUE(rig.start());
  EXPECT_EQ(rig.recorder->encoderMgr()->activeVideoEncoders().size(), 2u);
  EXPECT_EQ(rig.recorder->numStreams(), 2);
  // Start marks: video at 60, audio at 48000 on a 1024-sample boundary.
  EXPECT_EQ(rig.recorder->videoStartTime().timescale, 60);
  EXPECT_EQ(rig.recorder->videoStartTime().value, 600);
  EXPECT_EQ(rig.recorder->audioStartTime().timescale, 48000);
  EXPECT_EQ(rig.recorder->audioStartTime().value % 1024, 0);

  // One queued frame is never taken; a second one lets the first go.
  pushFrames(rig, 0, 1);
  pushFrames(rig, 1, 30);
  for (int b = 0; b < 47; ++b) rig.recorder->processAudioSampleData(enctest::makeBlock(480000 + b * 1024));
  ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 1; }));
  stopAndWait(rig);
  ASSERT_TRUE(log_.waitFor("Audio encoder finished.", 60s));
  ASSERT_TRUE(eventually([&] { return rig.recorder->encoderConfigs().empty(); }));

  using S = RecorderState;
  EXPECT_EQ(rig.stateHistory(), (std::vector<S>{S::Starting, S::Running, S::Stopping, S::Stopped}));
  EXPECT_EQ(log_.count("Recorder::Encoding started"), 1);
  EXPECT_EQ(log_.count("Audio encoder finished."), 1);
  EXPECT_FALSE(rig.recorder->videoStartTime().isValid());
  // Stopping again only reports it.
  rig.recorder->stopWithError(false);
  EXPECT_EQ(log_.count("Recorder::Already stopped : 0"), 1);
  EXPECT_TRUE(rig.service->events().empty());
}

TEST_F(RecorderTest, RefusedStartsEndInTheFailureHandler) {
  struct Case {
    const char* name;
    std::vector<Rendition> renditions;
    bool startFirst;
    const char* log;
    const char* event;
  };
  const std::vector<Case> cases = {
      {"no renditions", {}, false, "Invalid stream settings array sent from CMS", "Start Failure: Invalid Configuration"},
      {"already running", kTwo, true, "Recorder::Already encoding", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogWaiter log;
    RecorderRig rig(offlineService(c.renditions));
    if (c.startFirst) {
      ASSERT_TRUE(rig.start());
    }
    const RecorderState before = rig.recorder->recorderState();
    EXPECT_FALSE(rig.start());
    EXPECT_EQ(log.count(c.log), 1);
    EXPECT_EQ(rig.recorder->recorderState(), before);
    if (c.event != nullptr) {
      ASSERT_EQ(rig.service->count(c.event), 1);
      EXPECT_EQ(rig.service->events()[0].description, "No streams specified.  Check your broadcast configuration and try again.");
      EXPECT_EQ(rig.service->events()[0].level, 0u);
    }
    if (before == Recorder::kRunning) stopAndWait(rig);
  }
}

TEST_F(RecorderTest, SevenRenditionsStartTheFirstSix) {
  std::vector<Rendition> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({"r" + std::to_string(i), 64, 36, 100000 - i * 1000});
  RecorderRig rig(offlineService(seven));
  ASSERT_TRUE(rig.start());
  EXPECT_EQ(log_.count("Recorder::Too many streams.  Limiting to 6"), 1);
  EXPECT_EQ(rig.recorder->numStreams(), 6);
  std::vector<std::string> names;
  for (const auto& c : rig.recorder->encoderConfigs()) names.push_back(c->nameString());
  EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));
  EXPECT_EQ(rig.recorder->encoderMgr()->activeVideoEncoders().size(), 6u);
  stopAndWait(rig);
}

TEST_F(RecorderTest, RestartWithinThirtySecondsWaitsOutTheRestOnNetworkServicesOnly) {
  auto clock = std::make_shared<ManualClock>();
  auto service = std::make_shared<TestService>(
      StreamingServiceProtocol::kTypeGenericRTMP, makeRecorderBroadcast("Net", udpUrl(), kTwo, HXBaseBroadcast::kProtocolUDP));
  RecorderRig rig(service, dir_.path().string(), clock);
  ASSERT_TRUE(rig.start());  // the first start never waits
  EXPECT_EQ(log_.countContaining("Enforcing minimum restart wait"), 0);

  const auto stoppedAt = clock->elapsed();
  rig.recorder->stopWithError(false);
  // The stop's wait for the session runs on the stepped clock, once the session has ended.
  ASSERT_TRUE(eventually([&] { return !rig.recorder->streamer()->isActive(); }));
  while (!rig.recorder->waitForStopped(5ms)) clock->advanceToNextWake(10ms);
  const auto sinceStop = clock->elapsed() - stoppedAt;
  ASSERT_LT(sinceStop, 30s);

  auto second = std::async(std::launch::async, [&] { return rig.start(); });
  const auto asked = clock->waitBlocked(60s);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked, std::chrono::milliseconds(30s) - sinceStop);
  EXPECT_EQ(log_.countContaining("Enforcing minimum restart wait: "), 1);
  EXPECT_EQ(rig.recorder->recorderState(), Recorder::kStopped);  // nothing set up while waiting
  clock->advanceToNextWake(10s);
  ASSERT_TRUE(second.get());
  rig.recorder->stopWithError(true);
  ASSERT_TRUE(eventually([&] { return !rig.recorder->streamer()->isActive(); }));
  while (!rig.recorder->waitForStopped(5ms)) clock->advanceToNextWake(10ms);

  // The offline service starts at once after a stop.
  LogWaiter log;
  RecorderRig offline(offlineService(kTwo));
  ASSERT_TRUE(offline.start());
  stopAndWait(offline);
  ASSERT_TRUE(offline.start());
  EXPECT_EQ(log.countContaining("Enforcing minimum restart wait"), 0);
  stopAndWait(offline);
  clock->release();
}

// The feed thread waits for the next frame on its own clock, at most kHandOffWaitLimit;
// the frame arriving wakes it without that clock moving, and so does the stop.
TEST_F(RecorderTest, TheFeedThreadWaitsOnItsClockAndAPushedFrameWakesIt) {
  auto feedClock = std::make_shared<ManualClock>();  // time moves only when the test says
  RecorderRig rig(offlineService(kTwo), {}, nullptr, true, {}, feedClock);
  ASSERT_TRUE(rig.start());
  pushFrames(rig, 0, 1);  // one frame always stays queued: the thread waits for a second
  EXPECT_EQ(feedClock->waitBlocked(std::chrono::milliseconds(60000)),
            std::optional<std::chrono::milliseconds>(Recorder::kHandOffWaitLimit));
  for (int frame = 1; frame <= 3; ++frame) {
    pushFrames(rig, frame, 1);
    ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 1; })) << frame;  // taken
  }
  stopAndWait(rig);
  EXPECT_EQ(feedClock->elapsed(), std::chrono::milliseconds(0));
}

TEST_F(RecorderTest, BacklogAboveSixtyFramesFailsTheGoLiveOnce) {
  RecorderRig rig(offlineService(kTwo), {}, nullptr, /*wired=*/false);
  ASSERT_TRUE(rig.start());
  pushFrames(rig, 0, 61, true, false);  // queued before the feed thread reaches the array
  rig.wireHandOff = true;
  ASSERT_TRUE(eventually([&] { return rig.recorder->recorderState() == Recorder::kFailed; }));
  ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 0; }));  // then only discarded
  EXPECT_EQ(log_.count("Encoder thread backlogged by 61 frames, stopping stream!"), 1);
  EXPECT_EQ(log_.count("Encoder Backlog: [61]"), 1);
  ASSERT_EQ(rig.service->count("Stream Error: Encoder Performance Failure."), 1);
  EXPECT_EQ(rig.service->events()[0].description, "Close any active applications and consider downgrading your quality.");
  EXPECT_FALSE(rig.start());  // -1 refuses a start
  stopAndWait(rig);
  using S = RecorderState;
  EXPECT_EQ(rig.stateHistory(), (std::vector<S>{S::Starting, S::Running, S::Failed, S::Stopping, S::Stopped}));
}

TEST_F(RecorderTest, ARenditionRejectingEveryFrameCountsFailuresAndTheNextStartForgetsThem) {
  RecorderRig rig(offlineService(kTwo));
  ASSERT_TRUE(rig.start());
  // The first rendition's encoder becomes audio only: it refuses every video frame.
  rig.recorder->encoderMgr()->activeVideoEncoders().at("a-high")->encoderInfo()->setAudioOnly(true);
  pushFrames(rig, 0, 103);
  ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 1; }));
  // The last append's checks are done once its limit event is in.
  ASSERT_TRUE(eventually([&] { return rig.service->count("Stream Error: Encoder Performance Failure") == 4; }));
  EXPECT_EQ(rig.recorder->failureCount(), 102);
  // The second rendition's successes do not reset the count.
  // Checked after every append: the second rendition's append sees the same count again.
  for (int n : {10, 20, 100}) EXPECT_EQ(log_.count(fmt::format("Encoder Warning: {} dropped frames in a row.", n)), 2);
  EXPECT_EQ(log_.count("encode failed: 0"), 1);
  EXPECT_EQ(log_.count("Reached encoder failure limit.  101 dropped frames in a row."), 2);
  // Raised after every append once above 100: both renditions' appends of frames 101 and 102.
  EXPECT_EQ(rig.service->count("Stream Error: Encoder Performance Failure"), 4);
  stopAndWait(rig);
  ASSERT_TRUE(eventually([&] { return rig.recorder->encoderConfigs().empty(); }));

  rig.recorder->setMinimumStopStartTime(0);
  ASSERT_TRUE(rig.start());
  EXPECT_EQ(rig.recorder->failureCount(), 0);
  stopAndWait(rig);
}

TEST_F(RecorderTest, AFrameTheCompressionSessionRefusesCountsAsAFailure) {
  RecorderRig rig(offlineService(kTwo));
  ASSERT_TRUE(rig.start());
  // The first rendition's session is closed under it: every frame it gets is refused.
  auto encoder = std::dynamic_pointer_cast<VideoEncoder_Toolbox>(
      rig.recorder->encoderMgr()->activeVideoEncoders().at("a-high"));
  ASSERT_TRUE(encoder);
  encoder->toolboxEncoder()->finishEncoding();
  pushFrames(rig, 0, 11);
  // One frame always stays queued: ten reached the encoders.
  ASSERT_TRUE(eventually([&] { return rig.recorder->failureCount() == 10; }));
  // The feed thread writes the warning (once per rendition) just after counting.
  EXPECT_TRUE(eventually([&] { return log_.count("Encoder Warning: 10 dropped frames in a row.") == 2; }));
  ASSERT_EQ(rig.service->count("Encoder Failure"), 10);
  EXPECT_EQ(rig.service->events()[0].description,
            "a-high: Failed to encode video data: [320] x [180] for encoder [a-high]:[400000]");
  stopAndWait(rig);
}

TEST_F(RecorderTest, SixHundredBadFramesRaiseTheCaptureFailureOnce) {
  RecorderRig rig(offlineService(kTwo));
  ASSERT_TRUE(rig.start());
  pushFrames(rig, 0, 602, /*valid=*/false);
  ASSERT_TRUE(eventually([&] { return rig.service->count("Stream Error: Video Capture Failure") == 1; }));
  ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 1; }));
  EXPECT_EQ(log_.count("Skipped 20+ seconds of bad video frames"), 1);
  EXPECT_EQ(rig.service->count("Stream Error: Video Capture Failure"), 1);
  EXPECT_EQ(rig.service->events()[0].description, "Check your camera connection and configuration.");
  EXPECT_EQ(log_.count("skip sample timecode:[600000] < [600] bad frames:[0]"), 1);
  stopAndWait(rig);
}

TEST_F(RecorderTest, DataPacketsNeedASessionAndAnswerTheMasterClock) {
  RecorderRig rig(offlineService(kTwo));
  const auto packet = nlohmann::json::array({"onTessaryData", {{"type", "countdown"}, {"offset", 3}}});
  EXPECT_EQ(rig.recorder->adhocAMFPacket(packet), 0.0f);
  ASSERT_TRUE(rig.start());
  rig.masterSource->setValue(48000 * 12);
  EXPECT_FLOAT_EQ(rig.recorder->adhocAMFPacket(packet), 12.0f);
  stopAndWait(rig);
}

TEST_F(RecorderTest, KeepAwakeRunsWhileRecordingAndItsFailureOnlyLogs) {
  {
    // A keep-awake child that would run for ever: only the stop ends it.
    RecorderRig rig(offlineService(kTwo), {}, nullptr, true, {"sleep", "infinity"});
    ASSERT_TRUE(rig.start());
    const auto task = rig.recorder->caffeineTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isRunning());
    stopAndWait(rig);
    EXPECT_TRUE(eventually([&] { return !task->isRunning(); }));
  }
  auto service = offlineService(kTwo);
  Recorder::Environment env;
  env.streamingService = [service] { return std::static_pointer_cast<StreamingServiceProtocol>(service); };
  env.keepAwakeCommand = {"/nonexistent/keep-awake", "-dis"};
  Recorder::HandOffArray handOff;
  env.encoderVideoArray = [&handOff] { return &handOff; };
  env.videoOptions.allowHardware = false;
  env.videoOptions.x264Preset = "ultrafast";
  Recorder recorder(std::move(env));
  recorder.startProcessThread();
  bool succeeded = false;
  recorder.startWithSuccessBlock([&] { succeeded = true; }, nullptr);
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(log_.countContaining("Failure launching caffeine task.  "), 1);
  recorder.stopWithError(false);
  ASSERT_TRUE(recorder.waitForStopped(120s));
}

TEST_F(RecorderTest, TunnellingMovesRtmpToPortEightyOnlyWhereTheServiceAllowsIt) {
  auto settings = HXSettings::create();
  settings->setEnableRtmpTunneling(true);
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    auto broadcast = makeRecorderBroadcast("Tunnel", "rtmp://127.0.0.1:1/live/key", kTwo);
    auto service = std::make_shared<TestService>(StreamingServiceProtocol::kTypeGenericRTMP, broadcast, allowed);
    Recorder::Environment env;
    env.streamingService = [service] { return std::static_pointer_cast<StreamingServiceProtocol>(service); };
    env.settings = settings.get();
    env.videoOptions.allowHardware = false;
    env.archiveFolder = dir_.path().string();
    Recorder::HandOffArray handOff;
    env.encoderVideoArray = [&handOff] { return &handOff; };
    Recorder recorder(std::move(env));
    recorder.startProcessThread();
    recorder.startWithSuccessBlock([] {}, [] {});
    EXPECT_EQ(broadcast->url()->port(), allowed ? std::optional<int>(80) : std::optional<int>(1));
    EXPECT_EQ(service->count("Start Info"), allowed ? 1 : 0);
    if (allowed) {
      EXPECT_EQ(service->events()[0].description, "Network Tunneling Enabled");
    }
    recorder.stopWithError(true);
    ASSERT_TRUE(recorder.waitForStopped(120s));
  }
}

TEST_F(RecorderTest, AStopWhileTheOutputOpensEndsTheStartInTheFailureHandler) {
  GatedTcpProxy relay(freeLoopbackPort());  // holds the connection, never relays it
  ASSERT_NE(relay.port(), 0);
  auto service = std::make_shared<TestService>(
      StreamingServiceProtocol::kTypeGenericRTMP,
      makeRecorderBroadcast("Gated", "rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/key", kTwo));
  RecorderRig rig(service, dir_.path().string());
  auto start = std::async(std::launch::async, [&] { return rig.start(); });
  // Encoding runs while the session connects (frames go through the encoders); the start
  // has not answered yet.
  ASSERT_TRUE(eventually([&] { return relay.accepted() == 1 && rig.recorder->recorderState() == Recorder::kRunning; }));
  pushFrames(rig, 0, 10);
  ASSERT_TRUE(eventually([&] { return rig.handOff.count() == 1; }));
  EXPECT_EQ(start.wait_for(0s), std::future_status::timeout);
  rig.recorder->stopWithError(false);
  EXPECT_FALSE(start.get());
  relay.shut();  // the open fails and the session ends
  ASSERT_TRUE(rig.recorder->waitForStopped(120s));
  EXPECT_EQ(rig.stateHistory(), (std::vector<RecorderState>{RecorderState::Starting, RecorderState::Running, RecorderState::Stopping, RecorderState::Stopped}));
}
