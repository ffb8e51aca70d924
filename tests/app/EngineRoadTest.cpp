// The whole road through the engine as the application assembles it: the generated
// colour source on camera 1 -> its mixer slot -> the video mixer (with a generated
// pattern on the PIP camera layered over the program) -> the recorder -> the encoders ->
// a record-to-file recording, with the audio mixer's program audio.
// The file is judged by ffprobe and by decoding a frame back with the ffmpeg program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "app/HXEngine.h"
#include "audio/HXAudioMixer.h"
#include "audio/HXAudioObject.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXAppleDevice.h"
#include "capture/HXAVCaptureDevice.h"
#include "capture/HXCameraConstants.h"
#include "capture/HXTestPatternDevice.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXStreamingServiceManager.h"
#include "encoding/EncoderTestSupport.h"
#include "encoding/HXEncoderConfigManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXAdvancedSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXPipManager.h"
#include "mixer/HXVideoMixer.h"
#include "platform/DispatchQueue.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "support/PulseAudioServer.h"
#include "support/TempDir.h"
#include "transport/Recorder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  return DispatchQueue::runMainUntil(done, timeout);
}

// The average colour of a region (an ffmpeg crop) of decoded frame `index`, as R, G, B.
std::vector<int> frameColour(const fs::path& file, int index, const std::string& crop) {
  Process::Options o;
  o.executable = "ffmpeg";
  o.arguments = {"-v", "error", "-i", file.string(), "-vf",
                 "select=eq(n\\," + std::to_string(index) + ")," + crop + ",scale=1:1:flags=area", "-frames:v", "1",
                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  o.timeout = 60s;
  const auto r = Process::run(o);
  if (!r.succeeded() || r.standardOutput.size() != 3) return {};
  return {static_cast<uint8_t>(r.standardOutput[0]), static_cast<uint8_t>(r.standardOutput[1]),
          static_cast<uint8_t>(r.standardOutput[2])};
}

// Video packets in the file so far.
int videoPackets(const fs::path& file) {
  const json probe = enctest::ffprobe(file.string(), {"-select_streams", "v", "-count_packets", "-show_streams"});
  if (!probe.is_object() || probe.value("streams", json::array()).empty()) return 0;
  return std::stoi(probe["streams"][0].value("nb_read_packets", "0"));
}

}  // namespace

TEST(EngineRoad, ColourSourceReachesARecordingThroughMixerRecorderAndEncoders) {
  // The program's sound: a private sound server whose null sink plays a tone; its
  // monitor is the microphone the engine finds.
  PulseAudioServer pulse("strevio_road");
  ASSERT_TRUE(pulse.started());
  Process::Options tone;
  tone.executable = "ffmpeg";
  tone.arguments = {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", "300", "-f", "pulse", "-device", "strevio_road", "tone"};
  auto player = Process::launch(tone, [](const Process::Result&) {});
  struct StopPlayer {
    std::shared_ptr<Process> p;
    ~StopPlayer() {
      if (p) {
        p->terminate();
        p->waitUntilExit();
      }
    }
  } stopPlayer{player};

  TempDir home;
  // Every folder of the application below the test's own home.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
  UserDefaults defaults(home.path() / "defaults.json");
  Keychain keychain(home.path() / "keychain");

  HXEngine::Options options;
  options.resourcesDir = fs::path(STREVIO_SOURCE_DIR) / "resources";
  options.defaults = &defaults;
  options.keychain = &keychain;
  options.videoOptions.x264Preset = "ultrafast";
  options.videoOptions.allowHardware = false;
  options.archiveFolder = (home.path() / "archive").string();
  fs::create_directories(options.archiveFolder);
  const auto engine = HXEngine::create(options);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(HXEngine::create(options), engine);  // one engine per process

  // A small program keeps the encoders quick under the sanitizers.
  auto& advanced = engine->settings().advanced();
  advanced.setEnableAutomaticEncodingSettings(false);
  advanced.setSelectedVideoSize(HXSize{640, 360});
  advanced.setSelectedFrameRate(30);

  // Enumeration completes, the mixer's thread starts with the recorder's feed thread.
  ASSERT_TRUE(until([&] { return engine->videoMixer()->processingThreadStarted(); }));
  auto camera1 = std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(1));
  ASSERT_NE(camera1, nullptr);
  camera1->startVideoWithBackgroundColor(HXColor{1, 0, 0, 1});
  ASSERT_TRUE(until([&] { return camera1->selectedDevice() != nullptr; }));
  engine->videoMixer()->setActiveInput(1);

  // A moving pattern on the PIP camera, layered over the program as the hot key does it.
  auto pattern = HXTestPatternDevice::initWithName("Road Pattern");
  engine->devices()->addDevice(pattern);
  ASSERT_TRUE(until([&] {
    const auto listed = engine->devices()->devices();
    return std::find(listed.begin(), listed.end(), pattern) != listed.end();
  }));
  auto pipCamera =
      std::dynamic_pointer_cast<HXAVObject>(engine->videoMixer()->getObjectForEnum(HXCameraConstants::kPIPCamera));
  ASSERT_NE(pipCamera, nullptr);
  pipCamera->setSelectedDevice(pattern);
  ASSERT_TRUE(until([&] { return pipCamera->isActiveSource(); }));
  pattern->setPipPreviewEnabled(true);
  const auto pip = HXPipManager::sharedManager();
  pip->updatePipSources();
  NotificationCenter::defaultCenter().post("HotKeyPIPAdd");
  ASSERT_TRUE(until([&] { return pattern->pipActive() && !pip->pipImages().empty(); }));

  // Audio 1 takes the tone and the main audio mixes it.
  std::shared_ptr<HXBaseDevice> microphone;
  ASSERT_TRUE(until([&] {
    for (const auto& d : engine->devices()->devices()) {
      auto capture = std::dynamic_pointer_cast<HXAppleDevice>(d);
      if (capture && capture->captureDevice()->uniqueID() == "strevio_road.monitor") microphone = d;
    }
    return microphone != nullptr;
  }));
  auto audio1 = std::dynamic_pointer_cast<HXAudioObject>(engine->audioMixer()->getObjectForEnum(13));
  ASSERT_NE(audio1, nullptr);
  audio1->setSelectedDevice(microphone);

  // An offline session offers record-to-file; record the program into the test's folder.
  auto& registry = engine->serviceManager();
  engine->settings().setCurrentSessionIsOffline(true);  // as the login window does
  registry.initializeServices(true);
  ASSERT_TRUE(until([&] {
    auto s = registry.streamingService();
    return s && s->type() == StreamingServiceProtocol::kTypeRecordToFile;
  }));
  auto service = registry.streamingService();
  const auto presets = engine->presets().serviceSettingsForName("default")->encoderConfigs();
  ASSERT_FALSE(presets.empty());
  auto smallest = presets.front();
  for (const auto& p : presets)
    if (p->height() < smallest->height()) smallest = p;
  const fs::path folder = home.path() / "Recordings";
  fs::create_directories(folder);
  HXOfflineRecordingBuilder builder(folder.string());
  builder.showCreate();
  builder.setEventName("Engine Road");
  builder.setSelectedEncoderConfig(smallest);
  ASSERT_NE(builder.create(*service), nullptr);

  registry.updateStreamingStatus(HXStreamingStatusReady);
  ASSERT_TRUE(until([&] { return registry.streamingStatus() == HXStreamingStatusReady; }));
  service->startStream();
  ASSERT_TRUE(until([&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; }));

  // Wait for a second of program on disk (the growing file probed as it is), then stop
  // as the stop button does.
  fs::path recording;
  ASSERT_TRUE(until(
      [&] {
        if (recording.empty())
          for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".flv") recording = e.path();
        if (recording.empty()) return false;
        std::this_thread::sleep_for(200ms);  // probe at a modest pace
        return videoPackets(recording) >= 30;
      },
      120s));
  service->stopStream();
  ASSERT_TRUE(until(
      [&] {
        return engine->recorder().recorderState() == Recorder::kStopped &&
               registry.streamingStatus() == HXStreamingStatusReady;
      },
      180s));
  ASSERT_TRUE(engine->recorder().waitForStopped(180s));

  const json probe = enctest::ffprobe(recording.string(), {"-count_frames", "-show_streams"});
  ASSERT_TRUE(probe.is_object()) << recording;
  std::set<std::string> codecs;
  int videoFrames = 0;
  for (const auto& s : probe.value("streams", json::array())) {
    codecs.insert(s.value("codec_name", ""));
    if (s.value("codec_type", "") == "video") {
      EXPECT_EQ(s.value("width", 0), smallest->width());
      EXPECT_EQ(s.value("height", 0), smallest->height());
      videoFrames = std::stoi(s.value("nb_read_frames", "0"));
    }
  }
  EXPECT_TRUE(codecs.count("h264")) << probe.dump();
  EXPECT_TRUE(codecs.count("aac")) << probe.dump();
  EXPECT_GE(videoFrames, 10);
  // The colour source's red made it through every stage (left of the PIP), and the
  // pattern sits in the PIP's rectangle: 240 x 135 at (360, 23) in a 640 x 360 program.
  const auto rgb = frameColour(recording, 0, "crop=320:360:0:0");
  ASSERT_EQ(rgb.size(), 3u);
  EXPECT_GT(rgb[0], 200);
  EXPECT_LT(rgb[1], 50);
  EXPECT_LT(rgb[2], 50);
  const auto inPip = frameColour(recording, 9, "crop=220:115:370:33");
  ASSERT_EQ(inPip.size(), 3u);
  EXPECT_GT(inPip[1], 80);  // the bars, ramp and checker are far from pure red
  EXPECT_GT(inPip[2], 60);
}
