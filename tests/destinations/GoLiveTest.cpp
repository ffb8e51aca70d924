// Going live through the real destinations: a registry of its own with a recorder fed
// generated program frames and mixed audio, started and stopped through the services as
// the main window does. The record-to-file destination writes an FLV file; the custom
// destination reaches nginx-rtmp, a UDP sink and an srt-live-transmit listener. What
// arrived is checked with ffprobe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "DestinationsTestSupport.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXOfflineStreamingService.h"
#include "destinations/HXRTMPStreamingService.h"
#include "destinations/HXRtmpBroadcast.h"
#include "encoding/EncoderTestSupport.h"
#include "encoding/HXEncoderConfigManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "servers/nginx-rtmp/NginxRtmpServer.h"
#include "support/GatedTcpProxy.h"
#include "support/LogCapture.h"
#include "support/ProgramProbe.h"
#include "transport/HXBaseBroadcast.h"
#include "transport/MPEGTSTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using destinations_test::DestinationRig;
using nlohmann::json;

namespace {

constexpr int kFrames = 90;  // 3 s at 30 fps

json presetStore() {
  return {{"default",
           {{"encode_global",
             {{"codec", "h264"}, {"codec_profile", "Main"}, {"max_key_frame", 2}, {"b_frames", 0},
              {"audio_codec", "aac"}, {"audio_sample_rate", 48000}, {"audio_bitrate", 128000}, {"audio_channels", 2}}},
            {"encode_profiles",
             {{{"short_name", "tiny"}, {"description", "tiny preset"}, {"width", 320}, {"height", 180},
               {"frame_rate", 30}, {"bitrate", 400000}, {"max_bitrate", 600000}, {"min_bitrate", 200000}}}}}}};
}


// A registry whose recorder takes program frames from the test's hand-off array, on a
// master clock the test steps, with one tiny preset in its preset store.
struct GoLive {
  explicit GoLive(std::chrono::milliseconds ioTimeout = 5000ms)
      : rig(recorderEnvironment(ioTimeout), presetStore().dump()) {
    rig.recorder->startProcessThread();  // as the video mixer's thread does
    const auto offered = rig.presets->serviceSettingsForName("default")->encoderConfigs();
    EXPECT_EQ(offered.size(), 1u);
    tiny = offered.at(0);
    statusObserver = rig.manager->addPropertyObserver(
        "streamingStatus", [this] { statuses.push_back(rig.manager->streamingStatus()); });
  }
  ~GoLive() { rig.manager->removePropertyObserver(statusObserver); }

  Recorder::Environment recorderEnvironment(std::chrono::milliseconds ioTimeout) {
    Recorder::Environment env;  // its streaming service: the registry's current one
    env.masterClock = HXAVClockReference::initOnce(masterSource);
    env.encoderVideoArray = [this] { return &handOff; };
    env.onMain = [](std::function<void()> work) { work(); };
    env.videoOptions.x264Preset = "ultrafast";
    env.videoOptions.allowHardware = false;
    env.archiveFolder = (work.path() / "archive").string();  // the user's archive folder exists
    fs::create_directories(env.archiveFolder);
    env.muxerOptions.segmentBufferLengthSec = 5;
    env.muxerOptions.ioTimeout = ioTimeout;
    return env;
  }

  // The record-to-file destination with a recording named `name` in `folder`.
  std::shared_ptr<HXStreamingService> recording(const fs::path& folder, const std::string& name) {
    auto service = rig.manager->offlineStreamingService();
    HXOfflineRecordingBuilder builder(folder.string());
    builder.showCreate();
    builder.setEventName(name);
    builder.setSelectedEncoderConfig(tiny);
    EXPECT_NE(builder.create(*service), nullptr);
    return service;
  }

  // The custom destination with one stored broadcast to `server` / `stream`.
  std::shared_ptr<HXStreamingService> custom(const std::string& server, const std::string& stream) {
    auto service = rig.manager->rtmpStreamingService();
    const json record = {{"identifier", "go-live"}, {"title", "Go Live"}, {"rtmpUrl", server},
                         {"streamName", stream},    {"encoderConfigUuid", tiny->uuid()}};
    EXPECT_TRUE(service->addOrUpdateBroadcast(std::make_shared<HXRtmpBroadcast>(record, "default", rig.presets.get())));
    return service;
  }

  // Makes `service` current and starts it from Ready, as the stream button does.
  void begin(const std::shared_ptr<HXStreamingService>& service) {
    rig.manager->setStreamingService(service);
    rig.setStatus(HXStreamingStatusReady);
    statuses.clear();
    ASSERT_NE(service->selectedBroadcast(), nullptr);
    ASSERT_EQ(service->selectedBroadcast()->maxBitrateProfileName(), "tiny");
    service->startStream();
  }

  // begin(), then waits for the status to say streaming.
  void goLive(const std::shared_ptr<HXStreamingService>& service) {
    ASSERT_NO_FATAL_FAILURE(begin(service));
    ASSERT_TRUE(eventually([&] { return rig.manager->streamingStatus() == HXStreamingStatusStreamingToEvent; }, 60s));
  }

  // `frames` of program from 10 s on the master clock, with the mix, paced as a mixer
  // whose encoders keep up.
  void feed(int frames) {
    int64_t nextSample = 480000;
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(eventually([&] { return handOff.count() < 30; }));
      handOff.push(enctest::makeFrame(320, 180, i));
      for (const int64_t until = 480000 + (i + 1) * 1600; nextSample + 1024 <= until; nextSample += 1024) {
        masterSource->setValue(nextSample);
        rig.recorder->processAudioSampleData(enctest::makeBlock(nextSample));
      }
    }
    handOff.push(enctest::makeFrame(320, 180, frames));  // lets the last one go
    ASSERT_TRUE(eventually([&] { return handOff.count() == 1; }));
  }

  // Waits for the recorder to stop and the status to come back to Ready.
  void waitStopped() {
    ASSERT_TRUE(eventually(
        [&] {
          return rig.recorder->recorderState() == Recorder::kStopped &&
                 rig.manager->streamingStatus() == HXStreamingStatusReady;
        },
        180s));
    ASSERT_TRUE(rig.recorder->waitForStopped(180s));
  }

  TempDir work;
  std::vector<int32_t> statuses;  // applied since the start; main queue
  std::shared_ptr<HXManualClockSource> masterSource = std::make_shared<HXManualClockSource>(48000, 480000);
  Recorder::HandOffArray handOff;
  DestinationRig rig;
  std::shared_ptr<HXEncoderConfig> tiny;
  HXPropertyObservers::Token statusObserver{};
};

std::vector<fs::path> filesIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(GoLive, EveryDestinationDeliversTheProgramAndStopsBackToReady) {
  ASSERT_TRUE(NginxRtmpServer::available());
  enum class Target { File, Rtmp, Udp, Srt };
  for (const auto& [target, label] : {std::pair{Target::File, "file"}, std::pair{Target::Rtmp, "rtmp"},
                                      std::pair{Target::Udp, "udp"}, std::pair{Target::Srt, "srt"}}) {
    SCOPED_TRACE(label);
    LogCapture log;
    GoLive g;
    std::unique_ptr<NginxRtmpServer> nginx;
    std::unique_ptr<transport_test::UdpSink> udp;
    std::unique_ptr<transport_test::SrtListener> srt;
    std::shared_ptr<HXStreamingService> service;
    const fs::path folder = g.work.path() / "Recordings";
    fs::create_directories(folder);
    switch (target) {
      case Target::File:
        service = g.recording(folder, "Go Live");
        // An earlier recording of that name appears before the start: it must survive.
        std::ofstream(folder / "Go Live.flv") << "an earlier recording";
        break;
      case Target::Rtmp:
        nginx = std::make_unique<NginxRtmpServer>(g.work.path());
        ASSERT_TRUE(nginx->start()) << nginx->errorLog();
        service = g.custom("rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/", "/golive");
        break;
      case Target::Udp:
        udp = std::make_unique<transport_test::UdpSink>();
        service = g.custom("udp://127.0.0.1:" + std::to_string(udp->port()), "");
        break;
      case Target::Srt:
        srt = std::make_unique<transport_test::SrtListener>();
        ASSERT_TRUE(srt->waitForOutput("Media path"));
        service = g.custom(fmt::format("srt://127.0.0.1:{}?latency=200", srt->port()), "");
        break;
    }
    // A timed event the streamer's packets set off at 0.5 s of stream.
    std::atomic<bool> eventRan{false};
    service->queueStreamEvent({0.5f, [&] { eventRan = true; }, "go-live check"});

    ASSERT_NO_FATAL_FAILURE(g.goLive(service));
    ASSERT_NO_FATAL_FAILURE(g.feed(kFrames));
    // The network sinks first take in what the session sends live (it writes after a
    // start-up delay; a stop right away would leave the SRT peer nothing to deliver).
    if (udp) udp->drain();
    if (srt) srt->sink().drain();
    service->stopStream();
    ASSERT_NO_FATAL_FAILURE(g.waitStopped());

    EXPECT_EQ(g.statuses, (std::vector<int32_t>{9, 10, 3}));
    EXPECT_TRUE(eventRan.load());
    EXPECT_EQ(log.count("start queued event: go-live check"), 1);
    EXPECT_EQ(service->queuedEventCount(), 0u);
    EXPECT_EQ(g.rig.window->count("startTimer"), 1);
    EXPECT_EQ(g.rig.window->count("upload"), 1);
    for (const auto& m : log.messages()) EXPECT_EQ(m.find(", Level: 0"), std::string::npos) << m;

    fs::path received;
    switch (target) {
      case Target::File: {
        // Numbered at the start; the streamer stamps the date and time into the name.
        EXPECT_EQ(HXOfflineRecordingBuilder::recordingPath(*service->selectedBroadcast()),
                  (folder / "Go Live_1.flv").string());
        EXPECT_EQ(log.count(fmt::format("Recording file already exists: {}.  Recording to {}",
                                        (folder / "Go Live.flv").string(), (folder / "Go Live_1.flv").string())),
                  1);
        EXPECT_EQ(contentOf(folder / "Go Live.flv"), "an earlier recording");
        const auto files = filesIn(folder, ".flv");
        ASSERT_EQ(files.size(), 2u);
        received = files[1];
        EXPECT_EQ(received.filename().string().rfind("Go Live_1-", 0), 0u) << received;
        break;
      }
      case Target::Rtmp: {
        const auto records = filesIn(nginx->recordFolder(), ".flv");
        ASSERT_EQ(records.size(), 1u) << nginx->errorLog();
        received = records[0];
        break;
      }
      case Target::Udp:
      case Target::Srt: {
        auto& sink = udp ? *udp : srt->sink();
        sink.drain();
        received = g.work.path() / "received.ts";
        sink.save(received.string());
        break;
      }
    }
    expectH264AndAac(received);
  }
}

TEST(GoLive, AnErrorEventDuringAStreamFailsItAndStopsTheRecorder) {
  GoLive g;
  const auto service = g.recording(g.work.path(), "Failing");
  ASSERT_NO_FATAL_FAILURE(g.goLive(service));
  ASSERT_NO_FATAL_FAILURE(g.feed(30));
  // Raised on a worker thread, as the engine does.
  std::thread([&] { service->streamEventOccurred("Stream Error: Test", "The program was lost.", 0); }).join();
  ASSERT_NO_FATAL_FAILURE(g.waitStopped());
  // Failed, then Ready once the recorder had stopped; a stop with error opens no upload window.
  EXPECT_EQ(g.statuses, (std::vector<int32_t>{9, 11, 3}));
  EXPECT_EQ(g.rig.window->count("killTimer"), 1);
  EXPECT_EQ(g.rig.window->count("upload"), 0);
}

TEST(GoLive, TheStatusSaysStreamingOnlyOnceTheServerTookTheStream) {
  ASSERT_TRUE(NginxRtmpServer::available());
  for (const bool relayed : {true, false}) {
    SCOPED_TRACE(relayed ? "the connection reaches the server" : "the connection is closed");
    LogCapture log;
    GoLive g(60s);  // the open held at the relay must not time out meanwhile
    NginxRtmpServer nginx(g.work.path());
    ASSERT_TRUE(nginx.start()) << nginx.errorLog();
    GatedTcpProxy relay(nginx.port());
    ASSERT_NE(relay.port(), 0);
    const auto service = g.custom("rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/", "/gated");
    ASSERT_NO_FATAL_FAILURE(g.begin(service));

    // The session is connecting, held at the relay, while the program goes through the
    // encoders: not streaming yet.
    ASSERT_TRUE(eventually(
        [&] { return relay.accepted() == 1 && g.rig.recorder->recorderState() == Recorder::kRunning; }, 60s));
    ASSERT_NO_FATAL_FAILURE(g.feed(30));
    DestinationRig::drain();
    EXPECT_TRUE(g.statuses.empty()) << g.statuses.front();
    EXPECT_EQ(g.rig.window->count("startTimer"), 0);

    if (relayed) {
      relay.open();
      ASSERT_TRUE(eventually([&] { return g.rig.manager->streamingStatus() == HXStreamingStatusStreamingToEvent; }, 60s));
      service->stopStream();
      ASSERT_NO_FATAL_FAILURE(g.waitStopped());
      EXPECT_EQ(g.statuses, (std::vector<int32_t>{9, 10, 3}));
      EXPECT_EQ(g.rig.window->count("startTimer"), 1);
      const auto records = filesIn(nginx.recordFolder(), ".flv");
      ASSERT_EQ(records.size(), 1u) << nginx.errorLog();
      expectH264AndAac(records[0]);
    } else {
      relay.shut();
      ASSERT_NO_FATAL_FAILURE(g.waitStopped());
      // Failed as before, by the session's stream event; never streaming.
      EXPECT_EQ(g.statuses, (std::vector<int32_t>{11, 3}));
      EXPECT_EQ(g.rig.window->count("startTimer"), 0);
      EXPECT_EQ(log.count("Stream event received. Message: Stream Error: Stopped, Description: The stream was unable "
                          "to connect, verify that the RTMP information is correct and your network does not block "
                          "connection to your streaming provider., Level: 0"),
                1);
      EXPECT_EQ(log.count("Start failure notification should have been sent by recorder"), 1);
    }
  }
}
