// The own cloud destination's whole go-live road against the fake cloud platform and
// nginx-rtmp: a test stream, the go-live from it with the countdown, the live stream and
// its stop with the end countdown and the stop confirmation. The recorder is fed
// generated program frames; the countdowns and polls run on a manual clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CloudDestinationTestSupport.h"
#include "encoding/EncoderTestSupport.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "transport/TransportTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using destinations_test::cloudFixturesInto;
using destinations_test::CloudRig;
using destinations_test::SkippingClock;
using destinations_test::pump;
using nlohmann::json;

namespace {

std::vector<fs::path> flvFilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".flv") out.push_back(e.path());
  return out;
}

// Pushes program frames with the mix while `running`, paced as a mixer whose encoders
// keep up; frames wait while no recorder takes them.
class Feeder {
 public:
  Feeder(Recorder& recorder, Recorder::HandOffArray& handOff, HXManualClockSource& master)
      : thread_([&] {
          int64_t nextSample = 480000;
          for (int i = 0; running_; ++i) {
            while (running_ && handOff.count() >= 30) std::this_thread::yield();
            handOff.push(enctest::makeFrame(320, 180, i));
            for (const int64_t until = 480000 + (i + 1) * 1600; nextSample + 1024 <= until; nextSample += 1024) {
              master.setValue(nextSample);
              recorder.processAudioSampleData(enctest::makeBlock(nextSample));
            }
            frames_ = i + 1;
          }
        }) {}
  ~Feeder() {
    running_ = false;
    thread_.join();
  }
  int frames() const { return frames_.load(); }

 private:
  std::atomic<bool> running_{true};
  std::atomic<int> frames_{0};
  std::thread thread_;
};

}  // namespace

TEST(CloudGoLive, TestStreamThenLiveWithCountdownThenStop) {
  ASSERT_TRUE(NginxRtmpServer::available());
  LogCapture log;
  TempDir work;
  NginxRtmpServer nginx(work.path());
  ASSERT_TRUE(nginx.start()) << nginx.errorLog();
  std::string error;
  auto server = CloudFakeServer::start(&error, cloudFixturesInto(work.path() / "fixtures", nginx.port()).string());
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->setBroadcastStatus(501, "test"));

  auto master = std::make_shared<HXManualClockSource>(48000, 480000);
  Recorder::HandOffArray handOff;
  const fs::path archive = work.path() / "archive";
  fs::create_directories(archive);
  Recorder::Environment env;
  env.masterClock = HXAVClockReference::initOnce(master);
  env.encoderVideoArray = [&] { return &handOff; };
  env.onMain = [](std::function<void()> work) { work(); };
  env.videoOptions.x264Preset = "ultrafast";
  env.videoOptions.allowHardware = false;
  env.archiveFolder = archive.string();
  env.muxerOptions.segmentBufferLengthSec = 5;
  auto recorderClock = std::make_shared<SkippingClock>();
  env.clock = recorderClock;
  CloudRig c(*server, std::move(env));
  c.rig.recorder->startProcessThread();
  // Most of the recorder's minimum wait between a stop and the next start passes at once.
  const auto stopObserver = c.rig.recorder->addStateObserver([&](RecorderState state) {
    if (state == Recorder::kStopped) recorderClock->skip(25s);
  });
  ASSERT_NO_FATAL_FAILURE(c.signInAndSelect());
  std::vector<int32_t> statuses;
  const auto token =
      c.rig.manager->addPropertyObserver("streamingStatus", [&] { statuses.push_back(c.status()); });
  Feeder feeder(*c.rig.recorder, handOff, *master);
  // While the recorder runs, the service's clock moves a second only after a second of
  // program frames went in, so the end countdown's data reaches the stream as in real time.
  std::atomic<bool> holdClock{false};
  c.setPace([&, last = 0]() mutable {
    if (holdClock) return false;
    if (c.rig.recorder->recorderState() != Recorder::kRunning) return true;
    if (feeder.frames() < last + 30) return false;
    last = feeder.frames();
    return true;
  });
  struct PaceOff {
    CloudRig& rig;
    ~PaceOff() { rig.setPace({}); }
  } paceOff{c};
  const auto framesAhead = [&](int count) {
    const int until = feeder.frames() + count;
    return pump([&] { return feeder.frames() >= until; }, 120s);
  };

  // The test stream, confirmed by the cloud's "testing".
  c.service->startTestMode();
  ASSERT_TRUE(pump([&] { return c.status() == HXStreamingStatusPrebroadcastTest; }, 120s)) << c.status();
  ASSERT_TRUE(framesAhead(30));

  // Go live: the test stream stops, the cloud reports its test state again, the
  // countdown runs, the go-live request goes out and the live stream starts.
  // The clock stays until the fake cloud knows the test stream ended: a countdown run
  // first would let the go-live's live state be overwritten by the test state.
  holdClock = true;
  c.service->startStream();
  ASSERT_TRUE(server->setBroadcastStatus(501, "test"));
  holdClock = false;
  ASSERT_TRUE(pump([&] { return c.status() == HXStreamingStatusStreamingToEvent; }, 180s)) << c.status();
  ASSERT_TRUE(framesAhead(60));

  // Stop: the end countdown, then the recorder stops and the cloud confirms.
  ASSERT_TRUE(server->setBroadcastStatus(501, "stopped"));
  c.service->stopStream();
  ASSERT_TRUE(pump(
      [&] {
        return c.status() == HXStreamingStatusReady && c.rig.recorder->recorderState() == Recorder::kStopped &&
               !c.windows->pages().empty() && !c.service->waitingForGoLive() && c.service->outstandingRequests() == 0;
      },
      180s))
      << c.status();
  c.rig.manager->removePropertyObserver(token);
  c.rig.recorder->removeStateObserver(stopObserver);

  // "Verifying live" shows after 7 when the confirmation takes over 15 s of the service's
  // clock, which the driver moves on while a loaded machine connects the live stream.
  if (statuses.size() > 4 && statuses[3] == 7 && statuses[4] == 8) statuses.erase(statuses.begin() + 4);
  EXPECT_EQ(statuses, (std::vector<int32_t>{4, 5, 6, 7, 9, 10, 3}));
  // The program faded to black through the end countdown and back once it was over.
  EXPECT_EQ(c.mixer->fades(), (std::vector<std::string>{"start", "end"}));
  // The finish page of the broadcast follows the live stop.
  ASSERT_EQ(c.windows->pages().size(), 1u);
  EXPECT_EQ(c.windows->pages()[0], "finish " + server->url("web/broadcast/after?site=north%26south&id=501"));

  // What the platform saw.
  ASSERT_TRUE(server->waitForRequests("/api/broadcast/log/event", 1));
  const auto starts = server->requestsTo("/api/broadcast/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].body.value("test_mode", false), true);
  EXPECT_EQ(starts[1].body.value("test_mode", true), false);
  EXPECT_EQ(starts[0].body["capabilities"].value("max_video_profiles", 0), 1);
  const auto goLive = server->requestsTo("/api/broadcast/golive");
  ASSERT_EQ(goLive.size(), 1u);
  EXPECT_EQ(goLive[0].body, (json{{"id", 501}, {"vorn_uuid", c.rig.settings->vornInstanceUUID()}}));
  EXPECT_TRUE(server->requestsTo("/api/broadcast/log/error").empty());
  // Each start event names the streaming profile and ends with the station summary.
  int startEvents = 0;
  for (const auto& r : server->requestsTo("/api/broadcast/log/event")) {
    const std::string message = r.body.value("message", "");
    if (message.rfind("Stream Started - ", 0) != 0) continue;
    ++startEvents;
    EXPECT_EQ(message.rfind("Stream Started - \nStreaming Profile:\n - ", 0), 0u) << message;
    const std::string summary = " \nOpen Overlay Forms:\n - None";
    EXPECT_TRUE(message.size() > summary.size() && message.substr(message.size() - summary.size()) == summary)
        << message;
  }
  EXPECT_EQ(startEvents, 2);
  EXPECT_TRUE(server->requestsTo("/api/broadcast/stop").empty());  // confirmed, not forced
  EXPECT_EQ(log.count("Starting Countdown to Live from Stop Test Stream"), 1);
  for (const char* n : {"5", "4", "3", "2", "1"})
    EXPECT_EQ(log.count(std::string("Countdown to live is: ") + n), 1) << n;
  for (const auto& m : log.messages()) {
    EXPECT_EQ(m.find("chunk-secret-value"), std::string::npos) << m;
    EXPECT_EQ(m.find("AKIACHUNKKEY"), std::string::npos) << m;
  }
  EXPECT_EQ(c.rig.window->count("banner Verifying Test Transition... 2 1"), 1);
  EXPECT_EQ(c.rig.window->count("banner Verifying Live Transition... 2 1"), 1);
  EXPECT_EQ(c.rig.window->count("banner Streaming stopped 3 0"), 1);

  // nginx took both streams; our archive holds exactly one stream-end data message.
  EXPECT_GE(flvFilesIn(nginx.recordFolder()).size(), 2u) << nginx.errorLog();
  int streamEnds = 0;
  for (const auto& file : flvFilesIn(archive)) {
    for (const auto& tag : transport_test::readFlvTags(file.string())) {
      const std::string body(tag.body.begin(), tag.body.end());
      if (tag.type == 18 && body.find("onTessaryData") != std::string::npos &&
          body.find("streamEnd") != std::string::npos)
        ++streamEnds;
    }
  }
  EXPECT_EQ(streamEnds, 1);
}
