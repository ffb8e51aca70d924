// A replay manager of its own for each test: temporary settings, notification centre,
// replay folder and server root; a stepped master clock; fixed memory and processor
// count; and a recorder of the clips the channels announce.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoding/EncoderTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "replay/HXNginXUtils.h"
#include "replay/HXReplayManager.h"
#include "replay/HXReplayObject.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace replaytest {

constexpr uint64_t kGiB = 1ull << 30;

struct ReplayHarness {
  TempDir dir;
  UserDefaults defaults{dir.path() / "defaults.json"};
  NotificationCenter center;
  std::atomic<double> clockSeconds{0.0};
  std::string liveTime = "01:02:03";  // set before a capture
  std::optional<std::string> broadcastTitle;
  std::mutex mutex;
  std::vector<nlohmann::json> loaded;  // "LoadNewVideClip" user infos
  int finished = 0;                    // "ReplayFinished" count
  ScopedObserver loadObserver, finishObserver;
  std::shared_ptr<HXNginXUtils> server;
  std::unique_ptr<HXReplayManager> manager;

  explicit ReplayHarness(bool realtime = false, uint64_t memory = 16 * kGiB, std::shared_ptr<HXNginXUtils> replayServer = nullptr)
      : server(std::move(replayServer)) {
    defaults.setObject(HXReplayManager::kRealtimeKey, realtime);
    defaults.setObject(HXReplayManager::kThreadingKey, true);
    defaults.setObject(HXReplayManager::kPathKey, (dir.path() / "replays").string());
    loadObserver = ScopedObserver(center, center.addObserver("LoadNewVideClip", nullptr, [this](const Notification& n) {
      std::lock_guard lock(mutex);
      loaded.push_back(n.userInfo());
    }));
    finishObserver = ScopedObserver(center, center.addObserver("ReplayFinished", nullptr, [this](const Notification&) {
      std::lock_guard lock(mutex);
      ++finished;
    }));
    HXReplayManager::Options options;
    options.defaults = &defaults;
    options.center = &center;
    options.masterClockSeconds = [this] { return clockSeconds.load(); };
    options.liveStreamTime = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      if (liveTime.empty()) return std::nullopt;
      return liveTime;
    };
    options.broadcastTitle = [this] {
      std::lock_guard lock(mutex);
      return broadcastTitle;
    };
    options.audioHasActiveSource = [] { return true; };
    options.physicalMemoryBytes = [memory] { return memory; };
    options.logicalProcessors = [] { return 2; };
    options.renderedVideoSize = HXSize(1280, 720);
    options.replayServer = server;
    options.hlsFolder = server ? server->hlsFolder() : (dir.path() / "ovr" / "hls").string();
    options.replayServerEnableDelay = std::chrono::milliseconds(0);
    options.videoEncoderPreset = "superfast";  // keeps CABAC: a Main profile stream
    manager = HXReplayManager::create(std::move(options));
  }
  ~ReplayHarness() { manager.reset(); }

  void setLiveTime(std::string t) {
    std::lock_guard lock(mutex);
    liveTime = std::move(t);
  }
  int finishedCount() {
    std::lock_guard lock(mutex);
    return finished;
  }
  std::vector<nlohmann::json> loadedClips() {
    std::lock_guard lock(mutex);
    return loaded;
  }
  // Posts the replay button and waits for every channel to be done.
  void capture() {
    const int before = finishedCount();
    center.post("ReplayCapture");
    const std::vector<std::shared_ptr<HXReplayObject>> channels = {
        manager->replay1(), manager->replay2(), manager->replay3(), manager->replay4(), manager->replayClock()};
    ASSERT_TRUE(eventually([&] {
      if (finishedCount() <= before) return false;
      for (const auto& c : channels)
        if (c->processingReplay()) return false;
      return true;
    }));
    for (const auto& c : channels) c->waitForReplayQueue();
  }
  std::string replayFolder() const { return (dir.path() / "replays").string(); }
};

// Frames [from, to) of a 320x180 source at 30 fps (10 s + i/30) with the program audio
// of the same span (48 kHz blocks of 1024 samples).
inline void feedSource(HXReplayManager& manager, HXReplayObject& channel, int from, int to, int64_t& nextSample) {
  for (int i = from; i < to; ++i) {
    const double t = 10.0 + i / 30.0;
    while (static_cast<double>(nextSample) / 48000.0 < t + 1.0 / 30.0) {
      manager.postAudioFrame(enctest::makeBlock(nextSample));
      nextSample += 1024;
    }
    channel.addVideoFrame(enctest::makeFrame(320, 180, i));
  }
}

}  // namespace replaytest
