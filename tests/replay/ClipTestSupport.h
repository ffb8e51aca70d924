// Clip files made by the ffmpeg program once per test run, and a clip player on a
// stepped master clock with a small test mixer that takes its frames from the slot.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/HXAVClockReference.h"
#include "foundation/HXManualClockSource.h"
#include "foundation/HXAudioDescription.h"
#include "foundation/HXVideoFrame.h"
#include "foundation/SampleData.h"
#include "platform/NotificationCenter.h"
#include "platform/PixelBuffer.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "replay/HXAVPlayerController.h"
#include "replay/HXVideoAsset.h"
#include "replay/HXVideoAssetProtocol.h"
#include "support/Eventually.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace cliptest {

constexpr int kFps = 30;
constexpr int kFrames = 60;  // 2 s
constexpr int kGop = 15;     // a key frame every 0.5 s

// The files, made once. The video's luma is 16 + 3 * frame number, so a decoded
// picture tells which frame it was.
struct ClipFiles {
  TempDir dir;
  std::string avClip, videoOnly, audioOnly, corrupt;
  // Pictures and an audio track of a kind no decoder knows.
  std::string unknownAudio;

  static const ClipFiles& shared() {
    static ClipFiles files;
    return files;
  }

 private:
  ClipFiles() {
    avClip = dir.file("Camera 1 h01m02s03.mov");
    videoOnly = dir.file("silent.mp4");
    audioOnly = dir.file("tone.m4a");
    corrupt = dir.file("broken.mp4");
    const std::string ramp = "nullsrc=s=64x36:r=30:d=2,geq=lum='16+3*N':cb=128:cr=128";
    const std::vector<std::string> video = {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g",
                                            std::to_string(kGop), "-keyint_min", std::to_string(kGop),
                                            "-sc_threshold", "0", "-bf", "0", "-pix_fmt", "yuv420p"};
    std::vector<std::string> av = {"-f", "lavfi", "-i", ramp, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=2"};
    av.insert(av.end(), video.begin(), video.end());
    av.insert(av.end(), {"-c:a", "aac", "-ac", "2", "-shortest", avClip});
    run(av);
    std::vector<std::string> silent = {"-f", "lavfi", "-i", ramp};
    silent.insert(silent.end(), video.begin(), video.end());
    silent.push_back(videoOnly);
    run(silent);
    run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=1", "-c:a", "aac", audioOnly});
    // PCM audio in a MOV whose sample description is renamed to an unknown kind.
    unknownAudio = dir.file("unknown audio.mov");
    std::vector<std::string> pcm = {"-f", "lavfi", "-i", ramp, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=2"};
    pcm.insert(pcm.end(), video.begin(), video.end());
    pcm.insert(pcm.end(), {"-c:a", "pcm_s16le", "-shortest", unknownAudio});
    run(pcm);
    renameTag(unknownAudio, "sowt", "zzzz");
    // A file that claims to be MP4 and holds noise.
    std::FILE* f = std::fopen(corrupt.c_str(), "wb");
    for (int i = 0; f && i < 4096; ++i) std::fputc((i * 7919 + 13) & 0xff, f);
    if (f) std::fclose(f);
  }
  static void renameTag(const std::string& path, const std::string& from, const std::string& to) {
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = bytes.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << from << " in " << path;
      return;
    }
    bytes.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
 public:
  // Runs the ffmpeg program with `arguments` (quiet, overwriting).
  static void run(std::vector<std::string> arguments) {
    Process::Options options;
    options.executable = "ffmpeg";
    arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
    options.arguments = std::move(arguments);
    options.timeout = std::chrono::seconds(120);
    const auto result = Process::run(options);
    if (!result.succeeded()) ADD_FAILURE() << "ffmpeg failed: " << result.standardError;
  }
};

// The frame number a picture of the ramp shows (from its top-left blue value).
inline int frameNumber(const HXVideoFrame& frame) {
  auto pixels = frame.pixelBufferRef;
  if (!pixels) return -1;
  PixelBufferLock lock(pixels.get());
  if (!lock.locked()) return -1;
  const int gray = static_cast<const uint8_t*>(pixels->baseAddress())[0];
  return static_cast<int>(std::lround(gray * 219.0 / 255.0 / 3.0));
}

// Records what an asset reports, in order.
struct AssetRecorder : HXVideoAssetProtocol {
  std::mutex mutex;
  std::vector<std::string> events;  // "error:<message>", "loaded", "updated"
  void assetLoaded(HXVideoAsset&) override { add("loaded"); }
  void assetLoadError(HXVideoAsset&, const std::string& message) override { add("error:" + message); }
  void assetUpdated(HXVideoAsset&) override { add("updated"); }
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool loaded() {
    auto e = snapshot();
    return !e.empty() && e.back() == "loaded";
  }
};

// Loads `path` and waits for the report.
inline std::shared_ptr<HXVideoAsset> loadAsset(const std::string& path, const std::shared_ptr<AssetRecorder>& recorder) {
  auto asset = HXVideoAsset::create(path, recorder);
  EXPECT_TRUE(eventually([&] { return recorder->loaded(); }));
  return asset;
}

// A clip player in slot 17 on a stepped master clock, with the video mixer's side: the
// active input, the live flag, and a pull of the frame due at each refresh.
struct PlayerHarness {
  static constexpr int32_t kSource = 17;
  static constexpr int64_t kRefresh = 1000;  // 60 Hz at 60000

  TempDir dir;
  UserDefaults defaults{dir.path() / "defaults.json"};
  // The slot's audio configuration announces its changes later, from a pool thread,
  // possibly after the harness is gone: the centre outlives every harness.
  static NotificationCenter& processCenter() {
    static NotificationCenter* shared = new NotificationCenter();
    return *shared;
  }
  NotificationCenter& center = processCenter();
  std::shared_ptr<HXManualClockSource> source = std::make_shared<HXManualClockSource>(60000, 6000000);
  std::shared_ptr<HXAVClockReference> clock = HXAVClockReference::initOnce(source);
  std::atomic<int32_t> activeInput{1};
  std::atomic<int> flagged{0};
  std::shared_ptr<HXAVPlayerController> player;
  std::vector<std::shared_ptr<HXVideoFrame>> taken;  // frames the mixer took, in order
  std::vector<std::shared_ptr<SampleData>> audio;     // audio blocks the mixer took
  std::atomic<int> endings{0};
  // The audio mixer's side: active-source marks (source, active), pending flags, and
  // the local preview's blocks.
  std::mutex audioMutex;
  std::vector<std::pair<int32_t, bool>> audioMarks;
  std::atomic<int> audioFlagged{0};
  std::vector<std::shared_ptr<SampleData>> preview;
  ScopedObserver endingObserver;

  // `refreshClock`: the player runs its own refresh thread on it.
  explicit PlayerHarness(std::shared_ptr<Clock> refreshClock = nullptr) {
    HXAVPlayerController::Environment env;
    env.base.masterClock = clock;
    env.base.notificationCenter = &center;
    env.audio.defaults = &defaults;
    env.activeInput = [this] { return activeInput.load(); };
    env.isInputLive = [this](int32_t id) { return activeInput.load() == id; };
    env.processAVObject = [this](const HXBaseAVObject*) { ++flagged; };
    env.markAudioSource = [this](int32_t id, bool active) {
      std::lock_guard lock(audioMutex);
      audioMarks.emplace_back(id, active);
    };
    env.processAudio = [this](const HXBaseAVObject*) { ++audioFlagged; };
    env.previewOutput = [this](const std::shared_ptr<SampleData>& block) {
      std::lock_guard lock(audioMutex);
      preview.push_back(block);
    };
    env.targetFrameRate = 30;
    env.refreshThread = refreshClock != nullptr;  // else the test refreshes
    env.refreshClock = refreshClock;
    player = HXAVPlayerController::create("Video Clip", kSource, env);
    endingObserver = ScopedObserver(center, center.addObserver("VideoClipEnding", nullptr, [this](const Notification& n) {
      if (n.userInfo().value("HXSourceEnum", 0u) == static_cast<uint32_t>(kSource)) ++endings;
    }));
  }

  void load(const std::string& path) {
    auto asset = loadAsset(path, std::make_shared<AssetRecorder>());
    player->setVideoAsset(asset);
  }
  int64_t now() const { return source->value(); }
  // One refresh: time moves on, the player pulls, the mixer takes the frame due; the
  // time observer runs on every third refresh (20 Hz).
  void refresh(int count = 1) {
    for (int i = 0; i < count; ++i) {
      source->advance(kRefresh);
      player->pullFrame();
      if ((now() / kRefresh) % 3 == 0) player->checkEndTime();
      if (auto frame = player->requestVideoFrame(MediaTime::make(now(), 60000))) {
        if (taken.empty() || taken.back() != frame) taken.push_back(frame);
      }
      while (auto block = player->requestAudioFrame(MediaTime{})) audio.push_back(block);
    }
  }
};

}  // namespace cliptest
