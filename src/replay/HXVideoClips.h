// The host of the source-20 clip player ("Local Ad B"): one process-wide player,
// registered with the video and audio mixers, that plays the preset local ad breaks.
// An ad clip loads its asset when selected and unloads it when deselected. The player
// is set up on the main queue after creation; until then load and unload refuse.
// Any thread: load and unload are serialised by syncMutex_; the set-up and the
// reaction to the player's state changes run on the main queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "replay/HXAVPlayerViewDelegate.h"

class DispatchQueue;
class HXAVPlayerController;
class HXVideoAsset;

class HXVideoClips : public HXAVPlayerViewDelegate, public std::enable_shared_from_this<HXVideoClips> {
 public:
  static constexpr float kAudioDelayMs = 400.0f;  // an AV sync of 0 s

  struct Environment {
    // Makes the player; empty: a clip player on the shared clock and mixers.
    std::function<std::shared_ptr<HXAVPlayerController>(const std::string& name, int32_t sourceID)> makePlayer;
    // Registers it with the video and audio mixers; empty: the shared mixers.
    std::function<void(const std::shared_ptr<HXAVPlayerController>&)> registerPlayer;
    // Where the set-up and the state reactions run; null: the main queue.
    std::shared_ptr<DispatchQueue> mainQueue;
  };

  static std::shared_ptr<HXVideoClips> sharedManager();
  static std::shared_ptr<HXVideoClips> create(Environment environment);

  // Puts the clip into the player: true when loaded or already loaded.
  bool load(const std::shared_ptr<HXVideoAsset>& asset);
  // Pauses and empties the player when it holds `asset`.
  void unload(const std::shared_ptr<HXVideoAsset>& asset);
  bool isReady() const { return ready_.load(); }
  std::shared_ptr<HXAVPlayerController> playerController() const;

  const std::string& videoName() const { return videoName_; }
  void setVideoName(std::string name) { videoName_ = std::move(name); }
  int32_t selectedAudio() const { return selectedAudio_.load(); }
  void setSelectedAudio(int32_t v) { selectedAudio_.store(v); }
  void setLeftChannelVolume(float) {}
  void setRightChannelVolume(float) {}

  void onPlayerStateChange() override;
  void onPlayerTimeChange() override {}
  void onPlayerReset() override {}

 private:
  explicit HXVideoClips(Environment environment);
  void setUp();
  DispatchQueue& mainQueue() const;

  const Environment env_;
  mutable Mutex syncMutex_;
  std::shared_ptr<HXAVPlayerController> playerController_ GUARDED_BY(syncMutex_);
  // Set last in the set-up: a caller that sees it sees the whole host.
  std::atomic<bool> ready_{false};
  std::string videoName_;
  std::atomic<int32_t> selectedAudio_{0};
};
