// The clip player: a mixer slot (source 17 to 20) that plays one HXVideoAsset into the
// program. It keeps the transport (play, pause, seek, rate, loop, trim range) on the
// master clock, decodes the clip with its own reader, and at each refresh pull queues
// one frame for the video mixer, new or repeated, stamped strictly on the program frame
// grid; it tells the switcher when a clip on program is ending. Any thread: transport,
// reader and pull state are guarded by mutex_; the state is an atomic. Notifications
// are posted and mixer hooks called outside mutex_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mixer/HXAudioSourceConfiguration.h"
#include "mixer/HXBaseAVObject.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"

class Clock;
class HXAVPlayerViewDelegate;
class HXAudioQueueOutput;
class HXAudioResample;
class HXClipAudioReader;
class HXClipDecodeAhead;
class HXVideoAsset;
class HXVideoFrame;
class SampleData;

class HXAVPlayerController : public HXBaseAVObject, public std::enable_shared_from_this<HXAVPlayerController> {
 public:
  // playerState
  static constexpr int32_t HXPlayerStateFailed = -1;
  static constexpr int32_t HXPlayerStateIdle = 0;
  static constexpr int32_t HXPlayerStateReady = 1;
  static constexpr int32_t HXPlayerStateStarting = 2;
  static constexpr int32_t HXPlayerStateEnding = 3;
  static constexpr int32_t HXPlayerStateLive = 4;
  static constexpr int32_t HXPlayerStatePreview = 5;
  static constexpr int32_t HXPlayerStateStopped = 6;

  // Reverse play is not supported: slower requests are raised to this.
  static constexpr float kMinimumRate = 0.15f;
  // Seeks land within this of the asked time (before or after).
  static constexpr int64_t kSeekToleranceUnits = kVideoTimescale / 30;
  // Source ID read from a start notification without one: matches no source.
  static constexpr int32_t kNoSourceID = 26;

  // Collaborators; each empty field takes the process default.
  struct Environment {
    // The master clock drives playback, the frame stamps and the rate throttle.
    HXBaseAVObject::Environment base;
    // The video mixer's active input, live test and pending flag; empty: the shared mixer.
    std::function<int32_t()> activeInput;
    std::function<bool(int32_t sourceID)> isInputLive;
    std::function<void(const HXBaseAVObject*)> processAVObject;
    // Paces the refresh thread (60 Hz pull, 20 Hz time observer); null: a system
    // clock of its own. Without the thread the owner calls pullFrame and checkEndTime.
    std::shared_ptr<Clock> refreshClock;
    bool refreshThread = true;
    // Program frame rate; 0: 30.
    int32_t targetFrameRate = 0;
    // The slot's audio configuration; its notification centre defaults to the slot's.
    HXAudioSourceConfiguration::Environment audio;
    // The audio mixer's active-source mask and its pending flag; empty: the shared
    // audio mixer.
    std::function<void(int32_t sourceID, bool active)> markAudioSource;
    std::function<void(const HXBaseAVObject*)> processAudio;
    // The operator's local preview of the clip sound: post-fader 48 kHz blocks of 1024
    // samples while audio preview is on and the clip plays at 1.0, on or off program.
    // Empty: an audio output of the player's own on the sound server.
    std::function<void(const std::shared_ptr<SampleData>&)> previewOutput;
  };

  static std::shared_ptr<HXAVPlayerController> create(std::string name, int32_t sourceID);
  static std::shared_ptr<HXAVPlayerController> create(std::string name, int32_t sourceID, Environment environment);
  ~HXAVPlayerController() override;

  // --- Clip
  // Takes `asset` (or none): refused while the clip plays live on program.
  void setVideoAsset(std::shared_ptr<HXVideoAsset> asset);
  std::shared_ptr<HXVideoAsset> videoAsset() const;
  void resetPlayer();

  // --- Transport
  // From the start: seek to the trim start first. Either way prerollSyncPlay.
  void play(bool fromStart);
  // Synchronised start: the picture due next is decoded before the clip's time is tied
  // to the master clock's now, so the first refresh shows it on time. With nothing left
  // to show the clip does not start ("Player pre-roll interrupted.").
  void prerollSyncPlay();
  void restart() { play(true); }
  void pause();
  // Moves to `clipTime` (clamped to the trim range) within one frame of 30 fps.
  bool seek(MediaTime clipTime);
  void setPlaybackRate(float rate);
  float playbackRate() const;
  void setLoopVideo(bool loop) { loopVideo_.store(loop); }
  bool loopVideo() const { return loopVideo_.load(); }
  bool isPlaying() const;
  // When the next clip is ready: play it when it is on program, else ask the switcher
  // to cut to it ("TriggerTransition"). Cleared once used.
  void setAutoPlayOnReady(bool v) { autoPlayOnReady_.store(v); }
  bool autoPlayOnReady() const { return autoPlayOnReady_.load(); }
  void setViewDelegate(std::weak_ptr<HXAVPlayerViewDelegate> delegate);

  // --- Switcher notifications ("VideoClipStartPlayback", "VideoClipStopPlayback").
  void clipStartPlayback(const nlohmann::json& userInfo);
  void clipStopPlayback(const nlohmann::json& userInfo);

  // --- Audio
  // "AudioControlUpdate": preview volume, the fader kept in the clip, and a clip without
  // sound taken out of the mix decisions (follows its video; no solo, override, preview).
  void audioControlUpdate();
  // Gain of the local preview: the fader's when audio preview is on, else 0.
  float previewVolume() const;

  // --- Refresh-driven work
  // One display refresh: queue one frame in the slot and flag it to the mixer.
  void pullFrame();
  // The 20 Hz time observer: end-of-clip check.
  void checkEndTime();
  // The picture last handed to the mixer; none until the first refresh after a play and
  // after the clip stops or is reset. Shared with the mixer: read it, never write it.
  std::shared_ptr<HXVideoFrame> currentFrame() const;

  // --- Times in seconds
  double startTimeSeconds() const;
  double endTimeSeconds() const;
  double durationTimeSeconds() const;
  double currentTimeSeconds() const;
  double remainingTimeSeconds() const;
  double transitionTime() const { return transitionTime_.load(); }

  // --- State
  int32_t playerState() const { return playerState_.load(); }
  bool isPlaybackActive();
  bool isPlaybackLive() const { return playerState() == HXPlayerStateLive; }
  bool isPlaybackPaused() const { return !isPlaying(); }
  bool isActiveSource() const override;
  bool isVideoClip() const override { return true; }
  bool isDisplayLinkRunning() const { return pulling_.load(); }
  void setSourceID(int32_t v) override;

 private:
  HXAVPlayerController(std::string name, int32_t sourceID, Environment environment);
  void observeSwitcher();
  // Starts the refresh thread once, at the first play.
  void startRefreshThread();
  static void runRefreshThread(std::weak_ptr<HXAVPlayerController> weak, std::shared_ptr<Clock> clock,
                               std::shared_ptr<std::atomic<bool>> stop);
  void setPlayerState(int32_t state);
  std::shared_ptr<HXAVPlayerViewDelegate> viewDelegate() const;
  void handlePlayerReady();
  void playerReachedEndTime();
  void handlePlayerStall(double remaining);
  void stopVideo();
  int64_t masterNowUnits() const;
  int32_t activeInput() const;
  bool inputLive() const;

  // Clip time at the master time `now`, clamped to the trim range (60000 units).
  int64_t positionLocked(int64_t now) const REQUIRES(mutex_);
  void reanchorLocked(int64_t now) REQUIRES(mutex_);
  bool prerollLocked() REQUIRES(mutex_);
  bool seekLocked(int64_t target) REQUIRES(mutex_);
  void startVideoLocked() REQUIRES(mutex_);
  void stopVideoLocked() REQUIRES(mutex_);
  // The clip's audio due by `position`. At rate 1.0: the fader applied, the meters set,
  // resampled into the mixer's blocks and, while on program, stamped on the master
  // clock. At any other rate it is dropped and nothing else changes.
  struct AudioOut {
    bool handled = false;  // blocks came at rate 1.0
    bool toMixer = false;  // ... and the clip is on program
    std::vector<std::shared_ptr<SampleData>> blocks;  // 48 kHz, post-fader
  };
  AudioOut takeAudioLocked(int64_t position, int64_t now, bool onProgram) REQUIRES(mutex_);
  void deliverAudio(const AudioOut& out);
  void setAudioActive(bool active);
  // The local preview: to the environment's output, or to the player's own sound-server
  // output, made on the first block and closed when preview goes off.
  void previewAudio(const AudioOut& out);
  void resetAudioLocked() REQUIRES(mutex_);
  double remainingLocked(int64_t now) const REQUIRES(mutex_);
  double rateLocked() const REQUIRES(mutex_) { return customRate_ != 0.0f ? customRate_ : 1.0f; }

  const Environment env_;
  int64_t targetFrameUnits_ = 2000;

  mutable Mutex mutex_;
  std::shared_ptr<HXVideoAsset> asset_ GUARDED_BY(mutex_);
  // Pictures decoded ahead on their own thread.
  std::unique_ptr<HXClipDecodeAhead> reader_ GUARDED_BY(mutex_);
  // The clip's audio, the resampler to the mixer's blocks and the next block's master
  // time (48000; none until audio flows to the mixer).
  std::unique_ptr<HXClipAudioReader> audio_ GUARDED_BY(mutex_);
  std::unique_ptr<HXAudioResample> resampler_ GUARDED_BY(mutex_);
  std::optional<int64_t> audioStamp_ GUARDED_BY(mutex_);
  int64_t startUnits_ GUARDED_BY(mutex_) = 0;
  int64_t endUnits_ GUARDED_BY(mutex_) = 0;
  float customRate_ GUARDED_BY(mutex_) = 0.0f;
  bool playing_ GUARDED_BY(mutex_) = false;
  // Clip time that was current at master time anchorMaster_.
  int64_t anchorClip_ GUARDED_BY(mutex_) = 0;
  int64_t anchorMaster_ GUARDED_BY(mutex_) = 0;
  std::optional<int64_t> lastRateChange_ GUARDED_BY(mutex_);
  // Decoded picture waiting for its time, and the last one shown.
  std::shared_ptr<HXVideoFrame> pending_ GUARDED_BY(mutex_);
  int64_t pendingTime_ GUARDED_BY(mutex_) = 0;
  std::shared_ptr<HXVideoFrame> cachedVideoFrame_ GUARDED_BY(mutex_);
  int64_t lastFrameMaster_ GUARDED_BY(mutex_) = 0;
  std::optional<int64_t> lastLogMaster_ GUARDED_BY(mutex_);
  std::optional<int64_t> lastStamp_ GUARDED_BY(mutex_);

  std::atomic<int32_t> playerState_{HXPlayerStateIdle};
  std::atomic<bool> pulling_{false};
  std::atomic<bool> loopVideo_{false};
  std::atomic<bool> autoPlayOnReady_{false};
  mutable Mutex delegateMutex_;
  std::weak_ptr<HXAVPlayerViewDelegate> viewDelegate_ GUARDED_BY(delegateMutex_);
  std::atomic<double> transitionTime_{0.0};
  std::shared_ptr<Clock> refreshClock_;
  // Shared with the refresh thread, which may outlive the controller when it let go of
  // the last reference itself.
  const std::shared_ptr<std::atomic<bool>> stopRefresh_ = std::make_shared<std::atomic<bool>>(false);
  std::once_flag refreshOnce_;
  std::thread refreshThread_;
  ScopedObserver startObserver_;
  ScopedObserver stopObserver_;
  ScopedObserver audioControlObserver_;
  Mutex previewMutex_;
  std::unique_ptr<HXAudioQueueOutput> previewQueue_ GUARDED_BY(previewMutex_);
  // The sound server refused the output: not asked again until preview is switched.
  bool previewFailed_ GUARDED_BY(previewMutex_) = false;
};
