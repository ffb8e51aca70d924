// Recording the program of an assembled engine the way an operator does in an offline
// session: a tone into a private sound server for the program audio, record-to-file with
// the smallest shipped preset, stopped once a second of video is on disk; and the checks
// of the file: ffprobe and the colour of its first frame decoded by the ffmpeg program.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/HXEngine.h"
#include "capture/HXAVCaptureDevice.h"
#include "capture/HXAVDeviceEnumerator.h"
#include "capture/HXAppleDevice.h"
#include "capture/HXCameraConstants.h"
#include "destinations/HXOfflineRecordingBuilder.h"
#include "destinations/HXStreamingServiceManager.h"
#include "encoding/EncoderTestSupport.h"
#include "encoding/HXEncoderConfigManager.h"
#include "encoding/HXServiceEncoderSettings.h"
#include "foundation/HXSettings.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXVideoMixer.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"
#include "support/Eventually.h"
#include "support/PulseAudioServer.h"
#include "transport/Recorder.h"

namespace program_recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A private sound server whose null sink `sink` plays a 440 Hz tone; its monitor
// ("<sink>.monitor") is a microphone the engine finds.
class ToneSource {
 public:
  explicit ToneSource(const std::string& sink) : server_(sink) {
    if (!server_.started()) return;
    Process::Options tone;
    tone.executable = "ffmpeg";
    tone.arguments = {"-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                      "-t", "300", "-f", "pulse", "-device", sink, "tone"};
    player_ = Process::launch(tone, [](const Process::Result&) {});
  }
  ~ToneSource() {
    if (player_) {
      player_->terminate();
      player_->waitUntilExit();
    }
  }
  bool started() const { return server_.started() && player_; }
  // The engine's device for the monitor, once enumerated; null until then.
  std::shared_ptr<HXBaseDevice> microphone(HXEngine& engine) const {
    for (const auto& d : engine.devices()->devices()) {
      auto capture = std::dynamic_pointer_cast<HXAppleDevice>(d);
      if (capture && capture->captureDevice()->uniqueID() == server_.sinkName() + ".monitor") return d;
    }
    return nullptr;
  }

 private:
  PulseAudioServer server_;
  std::shared_ptr<Process> player_;
};

// Gives camera 1 the colour source in `color`; true once camera 1 has it. Without cameras
// the mixer's start may have put that one source behind the program first: camera 1 takes
// it over. Call it from a polling predicate.
inline bool colourOnCamera1(HXEngine& engine, const HXColor& color) {
  auto& mixer = *engine.videoMixer();
  auto camera1 = std::dynamic_pointer_cast<HXAVObject>(mixer.getObjectForEnum(HXCameraConstants::kCamera1));
  if (!camera1) return false;
  if (auto held = camera1->selectedDevice(); held && held->name() == HXAVObject::kColorSourceName) return true;
  auto background = std::dynamic_pointer_cast<HXAVObject>(mixer.getObjectForEnum(HXCameraConstants::kBackgroundSource));
  if (auto held = background ? background->selectedDevice() : nullptr;
      held && held->name() == HXAVObject::kColorSourceName)
    background->setSelectedDevice(nullptr);
  camera1->startVideoWithBackgroundColor(color);
  return false;
}

// Video packets in the file so far.
inline int videoPackets(const fs::path& file) {
  const json probe = enctest::ffprobe(file.string(), {"-select_streams", "v", "-count_packets", "-show_streams"});
  if (!probe.is_object() || probe.value("streams", json::array()).empty()) return 0;
  return std::stoi(probe["streams"][0].value("nb_read_packets", "0"));
}

// The smallest preset the engine ships for the custom destinations.
inline std::shared_ptr<HXEncoderConfig> smallestPreset(HXEngine& engine) {
  const auto presets = engine.presets().serviceSettingsForName("default")->encoderConfigs();
  if (presets.empty()) return nullptr;
  auto smallest = presets.front();
  for (const auto& p : presets)
    if (p->height() < smallest->height()) smallest = p;
  return smallest;
}

// Records the program of an offline session into `folder` until `videoFrames` frames are
// on disk, then stops as the stop button does; answers the recording (empty on failure,
// with the failed step reported).
inline fs::path recordProgram(HXEngine& engine, const fs::path& folder, int videoFrames = 30) {
  auto& registry = engine.serviceManager();
  EXPECT_TRUE(eventually([&] {
    auto s = registry.streamingService();
    return s && s->type() == StreamingServiceProtocol::kTypeRecordToFile;
  })) << "no record-to-file destination";
  auto service = registry.streamingService();
  auto preset = smallestPreset(engine);
  if (!service || !preset) return {};
  fs::create_directories(folder);
  HXOfflineRecordingBuilder builder(folder.string());
  builder.showCreate();
  builder.setEventName("Program");
  builder.setSelectedEncoderConfig(preset);
  if (!builder.create(*service)) return {};

  // The recording is selected on the main queue; the operator's start comes after it shows.
  registry.updateStreamingStatus(HXStreamingStatusReady);
  if (!eventually([&] { return registry.streamingStatus() == HXStreamingStatusReady && service->selectedBroadcast(); })) {
    ADD_FAILURE() << "the recording was not selected";
    return {};
  }
  service->startStream();
  if (!eventually([&] { return registry.streamingStatus() == HXStreamingStatusStreamingToEvent; })) {
    ADD_FAILURE() << "the recording did not start";
    return {};
  }
  fs::path recording;
  const bool enough = eventually(
      [&] {
        if (recording.empty())
          for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".flv") recording = e.path();
        if (recording.empty()) return false;
        std::this_thread::sleep_for(200ms);  // probe the growing file at a modest pace
        return videoPackets(recording) >= videoFrames;
      },
      120s);
  EXPECT_TRUE(enough) << "the recording did not grow";
  service->stopStream();
  EXPECT_TRUE(eventually(
      [&] {
        return engine.recorder().recorderState() == Recorder::kStopped &&
               registry.streamingStatus() == HXStreamingStatusReady;
      },
      180s))
      << "the recording did not stop";
  EXPECT_TRUE(engine.recorder().waitForStopped(180s));
  return enough ? recording : fs::path{};
}

// The average colour of a region (an ffmpeg crop, e.g. "crop=iw/2:ih:0:0") of decoded
// frame `index`, as R, G, B; empty when it cannot be read.
inline std::vector<int> frameColour(const fs::path& file, int index, const std::string& crop) {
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

// H.264 of the preset's size and AAC, at least `minFrames` video frames, and a first
// frame red in its left half (a picture-in-picture may cover the right).
inline void expectRedProgram(const fs::path& file, const HXEncoderConfig& preset, int minFrames = 10) {
  SCOPED_TRACE(file.string());
  const json probe = enctest::ffprobe(file.string(), {"-count_frames", "-show_streams"});
  ASSERT_TRUE(probe.is_object());
  std::vector<std::string> codecs;
  int frames = 0;
  for (const auto& s : probe.value("streams", json::array())) {
    codecs.push_back(s.value("codec_name", ""));
    if (s.value("codec_type", "") == "video") {
      EXPECT_EQ(s.value("width", 0), preset.width());
      EXPECT_EQ(s.value("height", 0), preset.height());
      frames = std::stoi(s.value("nb_read_frames", "0"));
    }
  }
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end()) << probe.dump();
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end()) << probe.dump();
  EXPECT_GE(frames, minFrames);
  const auto rgb = frameColour(file, 0, "crop=iw/2:ih:0:0");
  ASSERT_EQ(rgb.size(), 3u);
  EXPECT_GT(rgb[0], 200);
  EXPECT_LT(rgb[1], 50);
  EXPECT_LT(rgb[2], 50);
}

}  // namespace program_recording
