/*
 * Builds the one clip player for the local ad source, hooks it to the mixers and lets ad clips be
 * put into it and taken out. create queues setUp on the main queue through a weak reference, so a
 * host dropped before then sets nothing up. setUp stores the player and only then sets ready_, so
 * load and unload can rely on a non-null player once they see ready_.
 */
#include "replay/HXVideoClips.h"

#include "audio/HXAudioMixer.h"
#include "capture/HXCameraConstants.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXVideoMixer.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "replay/HXAVPlayerController.h"
#include "replay/HXVideoAsset.h"

std::shared_ptr<HXVideoClips> HXVideoClips::sharedManager() {
  // Made on first use with an empty environment, so it uses the shared mixers, the default player
  // and the main queue.
  static const std::shared_ptr<HXVideoClips> shared = create({});
  return shared;
}

std::shared_ptr<HXVideoClips> HXVideoClips::create(Environment environment) {
  std::shared_ptr<HXVideoClips> host(new HXVideoClips(std::move(environment)));
  std::weak_ptr<HXVideoClips> weak = host;
  host->mainQueue().async([weak] {
    if (auto h = weak.lock()) h->setUp();
  });
  return host;
}

HXVideoClips::HXVideoClips(Environment environment) : env_(std::move(environment)) {}

DispatchQueue& HXVideoClips::mainQueue() const { return env_.mainQueue ? *env_.mainQueue : *DispatchQueue::main(); }

void HXVideoClips::setUp() {
  const int32_t source = HXCameraConstants::kLocalAdB;
  const std::string name = HXCameraConstants::SourceString(source);
  auto player = env_.makePlayer ? env_.makePlayer(name, source) : HXAVPlayerController::create(name, source);
  // Without a player ready_ stays false, so every later load and unload is refused.
  if (!player) {
    HXLogError("{}: HXVideoClips could not create its player", __func__);
    return;
  }
  player->setViewDelegate(weak_from_this());
  player->setSourceID(source);
  if (env_.registerPlayer) {
    env_.registerPlayer(player);
  } else {
    if (auto video = HXVideoMixer::sharedManager()) video->registerAVObject(player);
    if (auto audio = HXAudioMixer::sharedManager()) audio->registerAVObject(player);
  }
  {
    MutexLock lock(syncMutex_);
    playerController_ = std::move(player);
  }
  ready_.store(true);
}

std::shared_ptr<HXAVPlayerController> HXVideoClips::playerController() const {
  MutexLock lock(syncMutex_);
  return playerController_;
}

bool HXVideoClips::load(const std::shared_ptr<HXVideoAsset>& asset) {
  if (!ready_.load()) {
    HXLogError("{}: HXVideoClips not finished initialization", "load:");
    return false;
  }
  if (!asset || asset->url().empty() || asset->clipHasError()) {
    HXLogError("{}: No videoAsset to load", "load:");
    return false;
  }
  MutexLock lock(syncMutex_);
  // Loading the clip already in the player changes nothing and still counts as success; another
  // clip goes in only after running playback is paused.
  if (playerController_->videoAsset() == asset) return true;
  if (playerController_->isPlaybackActive()) playerController_->pause();
  playerController_->setVideoAsset(asset);
  return true;
}

void HXVideoClips::unload(const std::shared_ptr<HXVideoAsset>& asset) {
  if (!ready_.load()) {
    HXLogError("{}: HXVideoClips not finished initialization", "unload:");
    return;
  }
  MutexLock lock(syncMutex_);
  // Only the clip the player holds is removed; unloading any other asset does nothing, so a stale
  // deselect cannot empty the player.
  if (!asset || playerController_->videoAsset() != asset) return;
  if (playerController_->isPlaybackActive()) {
    HXLogError("{}: Player is live... stopping", "unload:");
    playerController_->pause();
  }
  playerController_->setVideoAsset(nullptr);
}

void HXVideoClips::onPlayerStateChange() {
  std::weak_ptr<HXVideoClips> weak = weak_from_this();
  // The settings are reapplied on the main queue after every state change, for whatever clip the
  // player then holds, so it plays at rate 1 with full fader and audio following the video.
  mainQueue().async([weak] {
    auto self = weak.lock();
    auto player = self ? self->playerController() : nullptr;
    auto asset = player ? player->videoAsset() : nullptr;
    if (!asset || asset->clipHasError()) return;
    player->setAutoPlayOnReady(false);
    player->setPlaybackRate(1.0f);
    if (auto config = player->audioConfiguration()) {
      config->setAudioEnabled(true);
      config->setAudioFollowVideo(true);
      config->setAudioOverride(true);
      config->setFaderValue(1.0f);
      config->setAudioDelay(kAudioDelayMs);
    }
  });
}
