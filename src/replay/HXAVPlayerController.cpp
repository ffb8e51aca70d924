/*
 * Plays one clip as a switcher source: a decode-ahead reader supplies pictures and an audio reader
 * supplies sound, while the clip position is computed from an anchor pair (clip time, master-clock
 * time) and the playback rate rather than stored. Switcher notifications start and stop playback,
 * and `play` starts a 60 Hz refresh thread that calls `pullFrame` to hand the newest due picture,
 * stamped on the program frame grid, to the video mixer and the audio to the mixer or preview
 * output. Every third tick it calls `checkEndTime`, which ends, loops or pauses the clip. Reader,
 * anchors, pending picture and cached frame are shared under `mutex_`; `pulling_` and
 * `playerState_` are atomics read without it. Instances must come from `create`, since the
 * observers and the refresh thread need `weak_from_this`.
 */
#include "replay/HXAVPlayerController.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/HXAudioMixer.h"
#include "audio/HXAudioQueueOutput.h"
#include "audio/HXPulseAudioSink.h"
#include "foundation/AVUtils.h"
#include "foundation/HXAVClockReference.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXVideoMixer.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "foundation/HXAudioResample.h"
#include "foundation/SampleData.h"
#include "replay/HXClipAudioReader.h"
#include "replay/HXClipDecodeAhead.h"
#include "replay/HXAVPlayerViewDelegate.h"
#include "replay/HXClipReader.h"
#include "replay/HXVideoAsset.h"

namespace {

// The meters of a clip that is not heard read silence, not the last level it had.
void silenceLevels(const std::shared_ptr<HXAudioSourceConfiguration>& configuration) {
  if (!configuration) return;
  configuration->setLeftLevel(HXAudioMixer::kNoSignalLevel);
  configuration->setRightLevel(HXAudioMixer::kNoSignalLevel);
}
// All clip and master times are kept as integers in the video timescale; these derive to a tenth
// of a second (rate-change throttle), half a second (stall) and one second (stop) in those units.
constexpr int64_t kUnitsPerSecond = HXBaseAVObject::kVideoTimescale;
constexpr int64_t kRateThrottleUnits = kUnitsPerSecond / 10;
constexpr int64_t kStallUnits = kUnitsPerSecond / 2;
constexpr int64_t kStopUnits = kUnitsPerSecond;

// Invalid or indefinite times count as zero rather than failing; numeric ones are rescaled to the
// video timescale, so every comparison below is between plain integers.
int64_t toUnits(MediaTime time) {
  if (!time.isNumeric()) return 0;
  return time.convertScale(kUnitsPerSecond).value;
}
}  // namespace

// Hooks left unset in the Environment fall back to the shared mixers, as the checks in the methods
// below show.
std::shared_ptr<HXAVPlayerController> HXAVPlayerController::create(std::string name, int32_t sourceID) {
  return create(std::move(name), sourceID, Environment{});
}

std::shared_ptr<HXAVPlayerController> HXAVPlayerController::create(std::string name, int32_t sourceID,
                                                                   Environment environment) {
  // Shared ownership must exist before `observeSwitcher`, because inside the constructor
  // `weak_from_this` would be empty. `setSourceID` runs again so the audio configuration made in
  // the constructor takes the title and ID and the paired source is set.
  std::shared_ptr<HXAVPlayerController> controller(
      new HXAVPlayerController(std::move(name), sourceID, std::move(environment)));
  controller->setSourceID(sourceID);
  controller->observeSwitcher();
  return controller;
}

HXAVPlayerController::HXAVPlayerController(std::string name, int32_t sourceID, Environment environment)
    : HXBaseAVObject(std::move(name), sourceID, environment.base), env_(std::move(environment)) {
  // A missing or non-positive frame rate falls back to 30 fps. For example, a timescale of 600 at
  // 30 fps gives 20 units per program frame; the max keeps the value at least 1 so the modulo in
  // `pullFrame` never divides by zero.
  const int32_t fps = env_.targetFrameRate > 0 ? env_.targetFrameRate : 30;
  targetFrameUnits_ = std::max<int64_t>(1, kUnitsPerSecond / fps);
  auto audio = env_.audio;
  // The audio configuration posts on this controller's notification center unless the environment
  // names another.
  if (!audio.notificationCenter) audio.notificationCenter = &notificationCenter();
  setAudioConfiguration(HXAudioSourceConfiguration::create(audio));
}

HXAVPlayerController::~HXAVPlayerController() {
  // The stop flag is held by shared pointer, so a refresh thread that outlives this object can
  // still read it; waking the clock makes a pending wait return at once instead of at the next
  // tick.
  stopRefresh_->store(true);
  if (refreshClock_) refreshClock_->wake();
  if (refreshThread_.joinable()) {
    // The last holder may let go on the refresh thread itself; it then ends on its own.
    if (refreshThread_.get_id() == std::this_thread::get_id()) {
      // Joining from the refresh thread itself would be a self-join; once detached, the thread
      // holds only the clock and stop flag, sees the flag on its next check and returns.
      refreshThread_.detach();
    } else {
      refreshThread_.join();
    }
  }
}

void HXAVPlayerController::startRefreshThread() {
  // Without the refresh-thread option nothing drives `pullFrame` here. `call_once` means repeated
  // `play` calls start at most one thread, and the thread holds only a weak pointer, so it never
  // keeps the controller alive.
  if (!env_.refreshThread) return;
  std::call_once(refreshOnce_, [this] {
    refreshClock_ = env_.refreshClock ? env_.refreshClock : Clock::createSystem();
    refreshThread_ = std::thread(runRefreshThread, weak_from_this(), refreshClock_, stopRefresh_);
  });
}

void HXAVPlayerController::runRefreshThread(std::weak_ptr<HXAVPlayerController> weak, std::shared_ptr<Clock> clock,
                                            std::shared_ptr<std::atomic<bool>> stop) {
  using namespace std::chrono;
  // Ticks at 60 Hz: each tick pulls a frame, and every third tick (about 20 Hz) checks for the
  // clip's end.
  constexpr auto kRefresh = duration_cast<Clock::Duration>(duration<double>(1.0 / 60));
  auto next = clock->now();
  for (uint64_t tick = 1; !stop->load(); ++tick) {
    next += kRefresh;
    // `waitUntil` answers true when the stop predicate holds, which ends the loop without another
    // refresh.
    if (clock->waitUntil(next, [&] { return stop->load(); })) break;
    // A late wake-up does not make up for the refreshes it missed.
    const auto now = clock->now();
    // If a wake-up lands 50 ms late, `next` jumps to now instead of firing three refreshes back to
    // back.
    if (now - next > kRefresh) next = now;
    // The controller is locked only for one tick; if it has gone, the thread ends.
    auto self = weak.lock();
    if (!self) break;
    self->pullFrame();
    if (tick % 3 == 0) self->checkEndTime();
  }
}

void HXAVPlayerController::observeSwitcher() {
  // Each observer captures a weak pointer, so a notification arriving after the controller is gone
  // is ignored instead of touching a dead object.
  std::weak_ptr<HXAVPlayerController> weak = weak_from_this();
  auto& center = notificationCenter();
  startObserver_ = ScopedObserver(center, center.addObserver("VideoClipStartPlayback", nullptr, [weak](const Notification& n) {
    if (auto self = weak.lock()) self->clipStartPlayback(n.userInfo());
  }));
  stopObserver_ = ScopedObserver(center, center.addObserver("VideoClipStopPlayback", nullptr, [weak](const Notification& n) {
    if (auto self = weak.lock()) self->clipStopPlayback(n.userInfo());
  }));
  audioControlObserver_ = ScopedObserver(center, center.addObserver("AudioControlUpdate", nullptr, [weak](const Notification&) {
    if (auto self = weak.lock()) self->audioControlUpdate();
  }));
}

float HXAVPlayerController::previewVolume() const {
  auto configuration = audioConfiguration();
  // No preview, or no configuration, means a volume of zero, which `previewAudio` reads as off.
  if (!configuration || !configuration->audioPreviewEnabled()) return 0.0f;
  return AVUtils::convertFaderTodBFloat(configuration->faderValue());
}

void HXAVPlayerController::audioControlUpdate() {
  auto configuration = audioConfiguration();
  if (!configuration) return;
  std::shared_ptr<HXVideoAsset> asset;
  bool hasAudio = false;
  {
    MutexLock lock(mutex_);
    asset = asset_;
    hasAudio = audio_ != nullptr;
  }
  if (asset) asset->setFaderVolume(configuration->faderValue());
  // A clip with no decodable audio has its audio controls forced back to these defaults whenever
  // the controls change.
  if (!hasAudio) {
    // Each setter announces only a change: the announcement's second pass finds none.
    configuration->setAudioFollowVideo(true);
    configuration->setAudioSolo(false);
    configuration->setAudioEnabled(false);
    configuration->setAudioPreviewEnabled(false);
    configuration->setAudioOverride(false);
  }
}

void HXAVPlayerController::setAudioActive(bool active) {
  // A hook, when given, replaces the shared audio mixer entirely.
  if (env_.markAudioSource) {
    env_.markAudioSource(sourceID(), active);
  } else if (auto mixer = HXAudioMixer::sharedManager()) {
    if (active) mixer->markActiveSource(sourceID());
    else mixer->clearActiveSource(sourceID());
  }
}

void HXAVPlayerController::deliverAudio(const AudioOut& out) {
  // Nothing is sent or previewed when no audio was taken, for example while paused or at a rate
  // other than 1.0.
  if (!out.handled) return;
  if (out.toMixer) {
    for (const auto& block : out.blocks) enqueueAudioFrame(block);
    // Only once the slot holds more than its audio delay does the mixer have work.
    if (audioFramesQueued() > 0) {
      setAudioActive(true);
      if (env_.processAudio) {
        env_.processAudio(this);
      } else if (auto mixer = HXAudioMixer::sharedManager()) {
        mixer->processAVObject(this);
      }
    }
  } else {
    // Off program, the source is marked inactive and its queued audio dropped, so a later return
    // to program does not play stale sound.
    setAudioActive(false);
    flushAudioQueue();
  }
  previewAudio(out);
}

void HXAVPlayerController::previewAudio(const AudioOut& out) {
  const bool on = previewVolume() > 0.0f;
  // With a preview hook, the hook gets the blocks only while preview volume is above zero; the
  // queue below is not used at all.
  if (env_.previewOutput) {
    if (on)
      for (const auto& block : out.blocks) env_.previewOutput(block);
    return;
  }
  MutexLock lock(previewMutex_);
  // Turning preview off also clears the failure flag, so the next time preview is turned on,
  // opening the output is tried again.
  if (!on) {
    previewQueue_.reset();  // stops the output
    previewFailed_ = false;
    return;
  }
  // After one failed open, no retry happens on every tick until preview is turned off.
  if (previewFailed_ || out.blocks.empty()) return;
  if (!previewQueue_) {
    previewQueue_ = std::make_unique<HXAudioQueueOutput>(std::make_unique<HXPulseAudioSink>());
    previewQueue_->start();
    // A zero buffer size after `start` is taken as the output failing to open.
    if (previewQueue_->bufferByteSize() == 0) {
      HXLogError("{}: No audio preview output", name());
      previewQueue_.reset();
      previewFailed_ = true;
      return;
    }
  }
  for (const auto& block : out.blocks) previewQueue_->enqueueAudioBuffer(block);
}

void HXAVPlayerController::setSourceID(int32_t v) {
  HXBaseAVObject::setSourceID(v);
  if (auto configuration = audioConfiguration()) {
    configuration->setSourceTitle(name());
    configuration->setSourceID(v);
    silenceLevels(configuration);
  }
  // The clip's audio follows its own video source.
  setPairedSourceID(v);
}

int64_t HXAVPlayerController::masterNowUnits() const {
  const auto& clock = masterClock();
  // Without a master clock, now is always 0, so a playing position never advances past its anchor.
  return clock ? toUnits(clock->getMasterClockRefForTimescale(kVideoTimescale)) : 0;
}

int32_t HXAVPlayerController::activeInput() const {
  // With no hook and no shared mixer, the active input reads as 0 and the input as not live.
  if (env_.activeInput) return env_.activeInput();
  auto mixer = HXVideoMixer::sharedManager();
  return mixer ? mixer->activeInput() : 0;
}

bool HXAVPlayerController::inputLive() const {
  if (env_.isInputLive) return env_.isInputLive(sourceID());
  auto mixer = HXVideoMixer::sharedManager();
  return mixer && mixer->isInputLive(sourceID());
}

void HXAVPlayerController::setPlayerState(int32_t state) {
  // `exchange` makes setting the same state a no-op: no log and no delegate call.
  if (playerState_.exchange(state) == state) return;
  HXLogInfo("{}: {}", __func__, state);
  if (auto delegate = viewDelegate()) delegate->onPlayerStateChange();
}

void HXAVPlayerController::setViewDelegate(std::weak_ptr<HXAVPlayerViewDelegate> delegate) {
  MutexLock lock(delegateMutex_);
  viewDelegate_ = std::move(delegate);
}

std::shared_ptr<HXAVPlayerViewDelegate> HXAVPlayerController::viewDelegate() const {
  MutexLock lock(delegateMutex_);
  return viewDelegate_.lock();
}

void HXAVPlayerController::handlePlayerReady() {
  setPlayerState(HXPlayerStateReady);
  // The auto-play request is consumed once by `exchange`; if it was not set, the ready state is
  // all that changes.
  if (!autoPlayOnReady_.exchange(false)) return;
  HXLogInfo("Auto-playing clip");
  // Already on program, the clip plays from its start; otherwise a transition to this source is
  // requested with type 0.
  if (activeInput() == sourceID()) {
    play(true);
  } else {
    notificationCenter().post("TriggerTransition", shared_from_this(),
                              nlohmann::json{{"HXSourceEnum", static_cast<uint32_t>(sourceID())}, {"HXTransitionType", 0}});
  }
}

bool HXAVPlayerController::isActiveSource() const {
  const int32_t state = playerState();
  // Any state other than Failed or Idle counts as an active source.
  return state != HXPlayerStateFailed && state != HXPlayerStateIdle;
}

bool HXAVPlayerController::isPlaybackActive() {
  const int32_t state = playerState();
  // Not pulling yet in a state other than Ready is treated as stale: the state returns to Ready
  // unless it is Failed or there is no asset. So this query can change the state as a side effect.
  if (!pulling_.load() && state != HXPlayerStateReady) {
    HXLogError("{}: Resetting player state: {:x}", __func__, state);
    if (state != HXPlayerStateFailed && videoAsset()) setPlayerState(HXPlayerStateReady);
  }
  const int32_t now = playerState();
  // Relies on the state values from Starting to Preview being consecutive.
  return now >= HXPlayerStateStarting && now <= HXPlayerStatePreview;
}

// --- Clip

std::shared_ptr<HXVideoAsset> HXAVPlayerController::videoAsset() const {
  MutexLock lock(mutex_);
  return asset_;
}

void HXAVPlayerController::setVideoAsset(std::shared_ptr<HXVideoAsset> asset) {
  // Setting the same non-null asset again is a no-op; a null asset just resets the player.
  if (asset && asset == videoAsset()) return;
  if (isPlaybackActive()) {
    HXLogError("{}: Cannot update video asset when player is live.", __func__);
    // While playback is active, a live input refuses the new asset; a non-live one logs the bad
    // state and is replaced anyway.
    if (inputLive()) return;
    HXLogError("{}: Invalid player state: [{}]", __func__, playerState());
  }
  resetPlayer();
  if (!asset) return;
  auto reader = asset->playerItem();
  UniqueLock lock(mutex_);
  asset_ = asset;
  // A clip with an error keeps its asset but gets no reader, so `play` returns early and no
  // pictures flow.
  if (!reader || asset->clipHasError()) {
    HXLogError("{}: Invalid playerItem", __func__);
    return;
  }
  reader_ = std::make_unique<HXClipDecodeAhead>(std::move(reader));
  std::string audioError;
  if (asset->clipHasAudio()) {
    audio_ = HXClipAudioReader::open(asset->url(), &audioError);
    // Formats are converted on decoding, so only an undecodable track is an error; the
    // clip still plays its pictures.
    if (!audio_) HXLogError("Unsupported audio format for video clip: {}", audioError);
  }
  startUnits_ = toUnits(asset->startTime());
  endUnits_ = toUnits(asset->endTime());
  // Trimmed start and end are read from the asset; the rate is raised to at least `kMinimumRate`.
  customRate_ = std::max(asset->playbackRate(), kMinimumRate);
  const bool positioned = seekLocked(startUnits_);
  // The lock is released before the delegate and state calls; `handlePlayerReady` may call `play`,
  // which takes `mutex_` itself.
  lock.unlock();
  if (!audioError.empty()) {
    if (auto delegate = viewDelegate())
      delegate->showError("Audio track error", "Unsupported audio format for video clip:\n" + audioError);
  }
  if (!positioned) {
    HXLogError("{}: Failed to seek to start time.", __func__);
    setPlayerState(HXPlayerStateFailed);
    return;
  }
  handlePlayerReady();
}

void HXAVPlayerController::resetPlayer() {
  // Stops pulling first, so no refresh touches the reader while it is dropped; the state then ends
  // as Idle after `stopVideo`'s Stopped.
  stopVideo();
  {
    MutexLock lock(mutex_);
    playing_ = false;
    reader_.reset();
    audio_.reset();
    resetAudioLocked();
    asset_.reset();
    pending_.reset();
    cachedVideoFrame_.reset();
    startUnits_ = endUnits_ = anchorClip_ = 0;
  }
  setPlayerState(HXPlayerStateIdle);
  if (auto delegate = viewDelegate()) delegate->onPlayerReset();
}

// --- Transport

int64_t HXAVPlayerController::positionLocked(int64_t now) const {
  // Position is the anchor plus elapsed master time times the rate while playing, e.g. anchor
  // 1000, 300 units later at rate 2 gives 1600, then clamped to the trim. The max keeps the
  // clamp's upper bound at or above its lower one when the end lies before the start.
  int64_t position = anchorClip_;
  if (playing_) position += std::llround(static_cast<double>(now - anchorMaster_) * rateLocked());
  return std::clamp(position, startUnits_, std::max(startUnits_, endUnits_));
}

void HXAVPlayerController::reanchorLocked(int64_t now) {
  // Freezes the current position as the new anchor; it must run before the rate or `playing_`
  // changes, or the position would jump.
  anchorClip_ = positionLocked(now);
  anchorMaster_ = now;
}

bool HXAVPlayerController::seekLocked(int64_t target) {
  if (!reader_) return false;
  // Out-of-range targets are clamped to the trim; only a missing reader or a failed reader seek
  // answers false.
  target = std::clamp(target, startUnits_, std::max(startUnits_, endUnits_));
  if (!reader_->seek(MediaTime::make(target, kVideoTimescale))) return false;
  pending_.reset();
  // The reader stands on the key frame at or before the target: decode on to within
  // tolerance of it.
  while (true) {
    auto picture = reader_->next();
    if (!picture.frame) break;
    const int64_t time = toUnits(picture.time);
    if (time >= target - kSeekToleranceUnits) {
      pending_ = std::move(picture.frame);
      pendingTime_ = time;
      break;
    }
  }
  // A picture at or within tolerance of the target sets the anchor, not below the trim start. A
  // later picture, past a gap, leaves the anchor at the target, and the picture waits in
  // `pending_` until the position reaches it.
  anchorClip_ = pending_ && pendingTime_ <= target + kSeekToleranceUnits ? std::max(pendingTime_, startUnits_) : target;
  anchorMaster_ = masterNowUnits();
  // The audio is seeked to the same anchor, and the resampler and stamp restart, so audio and
  // picture start from one point.
  if (audio_) audio_->seek(MediaTime::make(anchorClip_, kVideoTimescale));
  resetAudioLocked();
  return true;
}

bool HXAVPlayerController::seek(MediaTime clipTime) {
  MutexLock lock(mutex_);
  return seekLocked(toUnits(clipTime));
}

void HXAVPlayerController::play(bool fromStart) {
  MutexLock lock(mutex_);
  if (!reader_ || !asset_) return;
  // Trim times are reread on every play, so trim changes made after loading take effect here.
  startUnits_ = toUnits(asset_->startTime());
  endUnits_ = toUnits(asset_->endTime());
  if (fromStart) {
    // With `playing_` false, preroll's re-anchor keeps the seek anchor exactly instead of adding
    // the time since the seek.
    playing_ = false;
    if (!seekLocked(startUnits_)) {
      HXLogError("{}: Failed to seek to start time.", __func__);
      return;
    }
  }
  // A failed preroll leaves the play state unchanged.
  if (!prerollLocked()) return;
  playing_ = true;
  // Pulling is started only once; `play` while already pulling just resumes the position.
  if (!pulling_.load()) startVideoLocked();
  startRefreshThread();
}

void HXAVPlayerController::prerollSyncPlay() { play(false); }

// Ensures a first picture is ready, and fails if none is left or it lies past the trim end. It
// re-anchors to now, so time spent paused is never counted as playback.
bool HXAVPlayerController::prerollLocked() {
  if (!pending_) {
    auto picture = reader_->next();
    if (!picture.frame || toUnits(picture.time) > endUnits_) {
      HXLogError("Player pre-roll interrupted.");
      return false;
    }
    pending_ = std::move(picture.frame);
    pendingTime_ = toUnits(picture.time);
  }
  reanchorLocked(masterNowUnits());
  return true;
}

void HXAVPlayerController::pause() {
  MutexLock lock(mutex_);
  // The position is frozen before `playing_` clears, so a later `play(false)` resumes exactly
  // here.
  const int64_t now = masterNowUnits();
  HXLogInfo("pause time: {:f}", static_cast<double>(positionLocked(now)) / kUnitsPerSecond);
  reanchorLocked(now);
  playing_ = false;
}

bool HXAVPlayerController::isPlaying() const {
  MutexLock lock(mutex_);
  // Reads false once the computed position reaches the trim end, even while `playing_` stays set.
  return playing_ && positionLocked(masterNowUnits()) < endUnits_;
}

float HXAVPlayerController::playbackRate() const {
  MutexLock lock(mutex_);
  return customRate_;
}

void HXAVPlayerController::setPlaybackRate(float rate) {
  // Reverse play is not supported: a negative rate would run the clip out at once.
  rate = std::max(rate, kMinimumRate);
  MutexLock lock(mutex_);
  // Changes under 0.01 are ignored.
  if (std::fabs(rate - customRate_) < 0.01f) return;
  const int64_t now = masterNowUnits();
  // No change accepted yet counts as long ago, so the first request is never throttled.
  if (lastRateChange_ && now - *lastRateChange_ < kRateThrottleUnits && std::fabs(rate - 1.0f) > 0.01f) return;
  lastRateChange_ = now;
  HXLogInfo("{}: current rate = {:f} new rate = {:f}", __func__, customRate_, rate);
  // Re-anchoring at the old rate first keeps the position continuous across the change; audio
  // restarts because its stamps were laid at the old rate.
  reanchorLocked(now);
  customRate_ = rate;
  resetAudioLocked();
}

// --- Switcher

void HXAVPlayerController::clipStartPlayback(const nlohmann::json& userInfo) {
  // Start requests carry the source as `HXSourceEnum`; a missing or non-numeric value becomes
  // `kNoSourceID`.
  const auto source = userInfo.is_object() ? userInfo.find("HXSourceEnum") : userInfo.end();
  const int32_t id = source != userInfo.end() && source->is_number() ? source->get<int32_t>() : kNoSourceID;
  if (id != sourceID()) return;
  HXLogInfo("{}: {}", name(), __func__);
  const auto time = userInfo.find("HXTransitionTime");
  // The transition time is kept in 0 to 1; `checkEndTime` ends the clip this many seconds early so
  // the transition finishes with it.
  if (time != userInfo.end() && time->is_number()) transitionTime_.store(std::clamp(time->get<double>(), 0.0, 1.0));
  setPlayerState(HXPlayerStateStarting);
  play(true);
}

void HXAVPlayerController::clipStopPlayback(const nlohmann::json& userInfo) {
  // Stop requests name the source under `sourceID`, not under the key used for start requests.
  const auto source = userInfo.is_object() ? userInfo.find("sourceID") : userInfo.end();
  if (source == userInfo.end() || !source->is_number() || source->get<int32_t>() != sourceID()) return;
  setPlayerState(HXPlayerStateStopped);
  HXLogInfo("{}: {}", name(), __func__);
  pause();
}

// --- Times

double HXAVPlayerController::startTimeSeconds() const {
  MutexLock lock(mutex_);
  return asset_ ? static_cast<double>(startUnits_) / kUnitsPerSecond : 0.0;
}

double HXAVPlayerController::endTimeSeconds() const {
  MutexLock lock(mutex_);
  return asset_ ? static_cast<double>(endUnits_) / kUnitsPerSecond : 0.0;
}

double HXAVPlayerController::durationTimeSeconds() const {
  MutexLock lock(mutex_);
  // Without an asset, the duration reads as 0.1, not zero.
  return asset_ ? asset_->durationSeconds() : 0.1;
}

double HXAVPlayerController::currentTimeSeconds() const {
  MutexLock lock(mutex_);
  return reader_ ? static_cast<double>(positionLocked(masterNowUnits())) / kUnitsPerSecond : 0.0;
}

double HXAVPlayerController::remainingLocked(int64_t now) const {
  const double rate = rateLocked();
  // Converts clip seconds left into wall seconds: 4 s left at rate 2 gives 2 s. Rates at or below
  // 0.1 in size use a factor of 1.
  const double factor = std::fabs(rate) > 0.1 ? 1.0 / rate : 1.0;
  const double left = static_cast<double>(std::max<int64_t>(endUnits_ - positionLocked(now), 0)) / kUnitsPerSecond;
  return left * factor;
}

double HXAVPlayerController::remainingTimeSeconds() const {
  MutexLock lock(mutex_);
  return remainingLocked(masterNowUnits());
}

// --- End of clip

std::shared_ptr<HXVideoFrame> HXAVPlayerController::currentFrame() const {
  MutexLock lock(mutex_);
  return cachedVideoFrame_;
}

void HXAVPlayerController::checkEndTime() {
  {
    MutexLock lock(mutex_);
    // The lock is held only for the check, because `remainingTimeSeconds` takes it again.
    if (!reader_) return;
  }
  if (auto delegate = viewDelegate()) delegate->onPlayerTimeChange();
  const double remaining = remainingTimeSeconds();
  // Below 0.01 s left, the clip ends even when no transition time is set.
  if (remaining <= transitionTime() || remaining < 0.01) playerReachedEndTime();
}

void HXAVPlayerController::playerReachedEndTime() {
  const int32_t state = playerState();
  // A looping clip on program or preview restarts instead of ending.
  if (loopVideo() && (state == HXPlayerStateLive || state == HXPlayerStatePreview)) {
    restart();
    return;
  }
  int32_t live = HXPlayerStateLive;
  // Only the change from Live to Ending posts the ending notice, so it goes out once per run. In
  // preview the clip pauses and stops; other states are left alone.
  if (playerState_.compare_exchange_strong(live, HXPlayerStateEnding)) {
    HXLogInfo("Fire Clip Ending Notification");
    HXLogInfo("setPlayerState: {}", HXPlayerStateEnding);
    notificationCenter().post("VideoClipEnding", shared_from_this(),
                              nlohmann::json{{"HXSourceEnum", static_cast<uint32_t>(sourceID())}});
  } else if (state == HXPlayerStatePreview) {
    pause();
    setPlayerState(HXPlayerStateStopped);
  }
}

void HXAVPlayerController::handlePlayerStall(double remaining) {
  const bool active = isPlaybackActive();
  // A stall within half a second of the end counts as reaching it.
  if (active && remaining < 0.5) {
    playerReachedEndTime();
  } else {
    HXLogInfo("Player stalled but not at end state: [{}] time: [{:f}]", active ? 1 : 0, remaining);
  }
}

// --- Frame output

void HXAVPlayerController::startVideoLocked() {
  HXLogInfo("Starting display link with playback rate {:f}.", customRate_);
  // Clearing the last frame and stamps makes the first pull stamp afresh, and the queues drop
  // anything from an earlier run. `pulling_` is set last, after the state it guards is ready.
  cachedVideoFrame_.reset();
  lastFrameMaster_ = 0;
  lastLogMaster_.reset();
  lastStamp_.reset();
  flushAudioQueue();
  flushVideoQueue();
  pulling_.store(true);
}

void HXAVPlayerController::stopVideoLocked() {
  // Meters are silenced and the state set to Stopped on every call; the rest runs only if pulling
  // was on.
  silenceLevels(audioConfiguration());
  if (pulling_.exchange(false)) {
    HXLogInfo("Stopping {} display link.", name());
    // Re-anchoring before `playing_` clears freezes the position where playback stopped.
    reanchorLocked(masterNowUnits());
    playing_ = false;
    transitionTime_.store(0.0);
    cachedVideoFrame_.reset();
    lastFrameMaster_ = 0;
    flushAudioQueue();
    flushVideoQueue();
  }
  setPlayerState(HXPlayerStateStopped);
}

void HXAVPlayerController::stopVideo() {
  MutexLock lock(mutex_);
  stopVideoLocked();
}

void HXAVPlayerController::resetAudioLocked() {
  // The next audio take builds a new resampler and takes a fresh stamp from the master clock.
  resampler_.reset();
  audioStamp_.reset();
}

HXAVPlayerController::AudioOut HXAVPlayerController::takeAudioLocked(int64_t position, int64_t now, bool onProgram) {
  AudioOut out;
  if (!audio_) return out;
  auto blocks = audio_->blocksBefore(MediaTime::make(position, kVideoTimescale));
  // Audio at any other rate would run out of step with the program: only 1.0 is heard.
  if (!playing_ || std::fabs(rateLocked() - 1.0) >= 0.001) {
    resetAudioLocked();
    silenceLevels(audioConfiguration());
    return out;
  }
  if (blocks.empty()) return out;
  out.handled = true;
  out.toMixer = onProgram;
  auto configuration = audioConfiguration();
  // Without a configuration, audio passes at unity gain and is not muted.
  const float gain = configuration ? AVUtils::convertFaderTodBFloat(configuration->faderValue()) : 1.0f;
  const bool muted = configuration ? !configuration->audioEnabled() : false;
  if (!resampler_) {
    resampler_ = std::make_unique<HXAudioResample>();
    resampler_->setSourceSampleRate(audio_->sampleRate());
    resampler_->setOutputSampleRate(kAudioTimescale);
  }
  // Every start on program re-anchors the clip's audio to the master clock.
  if (!onProgram) audioStamp_.reset();
  else if (!audioStamp_) audioStamp_ = MediaTime::make(now, kVideoTimescale).convertScale(kAudioTimescale).value;
  for (const auto& block : blocks) {
    // The fader is applied once, here; the meters show the level after it.
    block->setVolumeScaler(gain);
    block->setIsMuted(false);
    AVUtils::normalizeAudioFormat(*block);
    AVUtils::calculatedBLevel(*block);
    if (configuration) {
      configuration->setLeftLevel(block->leftDecibelLevel());
      configuration->setRightLevel(block->rightDecibelLevel());
    }
    // Resampled blocks get unity scale so the fader is not applied twice. Mute is set only here,
    // so the meters above still show the level of muted audio.
    for (auto& mixed : resampler_->resampleForAACEncoder(block.get())) {
      mixed->setVolumeScaler(1.0f);
      mixed->setIsMuted(muted);
      mixed->setFrameDuration(MediaTime::make(kAudioFrameSamples, kAudioTimescale));
      mixed->setSourceID(sourceID());
      if (audioStamp_) {
        mixed->setFrameTimeStamp(MediaTime::make(*audioStamp_, kAudioTimescale));
        *audioStamp_ += kAudioFrameSamples;
      }
      out.blocks.push_back(std::move(mixed));
    }
  }
  return out;
}

void HXAVPlayerController::pullFrame() {
  if (!pulling_.load()) return;
  const int32_t id = sourceID();
  // The mixer is queried before taking `mutex_`; `pulling_` is checked again under the lock in
  // case a stop ran in between.
  const bool live = inputLive();
  const bool onProgram = activeInput() == id;
  std::shared_ptr<HXVideoFrame> out;
  AudioOut audioOut;
  bool stall = false;
  double remaining = 0.0;
  {
    MutexLock lock(mutex_);
    if (!pulling_.load()) return;
    const int64_t now = masterNowUnits();
    const int64_t position = positionLocked(now);
    // The newest picture due by now; pictures passed over at high rates are dropped.
    bool fresh = false;
    // Takes every picture due by the position, keeping the last. A picture that is not yet due, or
    // lies past the trim end, stays in `pending_` for a later tick.
    while (reader_) {
      if (!pending_) {
        auto picture = reader_->next();
        if (!picture.frame) break;
        pending_ = std::move(picture.frame);
        pendingTime_ = toUnits(picture.time);
      }
      if (pendingTime_ > position || pendingTime_ > endUnits_) break;
      cachedVideoFrame_ = std::move(pending_);
      fresh = true;
    }
    audioOut = takeAudioLocked(position, now, onProgram);
    if (cachedVideoFrame_) {
      if (fresh) {
        lastFrameMaster_ = now;
      } else {
        const int64_t age = now - lastFrameMaster_;
        // With no new picture for over a second on an input that is not live, pulling stops, but
        // the last picture is restored so it goes out once more this tick.
        if (age > kStopUnits && !live) {
          auto last = cachedVideoFrame_;
          stopVideoLocked();
          cachedVideoFrame_ = last;  // sent once more below
        } else if (age > kStallUnits) {
          // A stall over half a second is logged, and handed to `handlePlayerStall`, at most once
          // a second.
          if (!lastLogMaster_ || now - *lastLogMaster_ > kUnitsPerSecond) {
            HXLogInfo("No new clip video, sending last frame for time: [{:f}] and duration: [{:f}]",
                      static_cast<double>(now) / kUnitsPerSecond, static_cast<double>(targetFrameUnits_) / kUnitsPerSecond);
            lastLogMaster_ = now;
            stall = true;
            remaining = remainingLocked(now);
          }
        }
      }
      // Strict stamping: one frame per program frame, on the program frame grid.
      const int64_t stamp = now - (now % targetFrameUnits_);
      const bool valid = !lastStamp_ || stamp > *lastStamp_;
      if (valid) {
        lastStamp_ = stamp;
        out = std::make_shared<HXVideoFrame>();
        out->clone(cachedVideoFrame_);
        out->setFrameTimeStamp(MediaTime::make(stamp, kVideoTimescale));
        out->setFrameDuration(MediaTime::make(targetFrameUnits_, kVideoTimescale));
        out->setSourceID(id);
      }
    }
    // If this tick stopped pulling, the restored frame is dropped after `out` has copied it.
    if (!pulling_.load()) cachedVideoFrame_.reset();
  }
  // Delivery runs outside the lock, since the mixers and preview may call back into this
  // controller.
  deliverAudio(audioOut);
  if (out) {
    int32_t state = playerState();
    // Ending and Stopped are kept, so the final frame after a stop or the ending notice does not
    // mark the clip Live again.
    if (state != HXPlayerStateEnding && state != HXPlayerStateStopped)
      setPlayerState(onProgram ? HXPlayerStateLive : HXPlayerStatePreview);
    enqueueVideoFrame(out);
    if (env_.processAVObject) {
      env_.processAVObject(this);
    } else if (auto mixer = HXVideoMixer::sharedManager()) {
      mixer->processAVObject(this);
    }
  }
  // Stall handling runs after the lock is released, because ending or pausing takes `mutex_`
  // again.
  if (stall) handlePlayerStall(remaining);
}
