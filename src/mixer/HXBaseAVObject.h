// Base of every mixer slot, one per source ID: producers push frames and audio blocks
// on their own threads, a mixer thread pulls the one due at its reference time. Owns
// the bounded frame queues, the per-source video delay (held against the master
// clock) and audio delay, and the late/early/overflow rules. Any thread: the queues
// and delays are guarded by queueLock_; flags are atomics.
// Lock order: queueLock_, then the queues' own locks (SafeMutableArray).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/SafeMutableArray.h"
#include "platform/MediaTime.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class HXAudioSourceConfiguration;
class HXAVClockReference;
class HXLogQueue;
class HXSettings;
class HXVideoFrame;
class SampleData;

class HXBaseAVObject {
 public:
  static constexpr int32_t kVideoTimescale = 60000;
  static constexpr int32_t kAudioTimescale = 48000;
  static constexpr int32_t kAudioFrameSamples = 1024;
  static constexpr int32_t kMaxVideoQueueSize = 10;
  // Audio blocks accepted beyond the delay: the 102nd is refused.
  static constexpr int32_t kMaxAudioFramesQueued = 100;
  // Frames held by the video delay; the device's frame pool bounds it long before.
  static constexpr std::size_t kMaxDelayedVideoFrames = 1200;

  // Collaborators; each empty field takes the process default.
  struct Environment {
    std::shared_ptr<HXAVClockReference> masterClock;   // HXAVClockReference::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // the default center
    HXSettings* settings = nullptr;                    // HXSettings::sharedManager(), on first use
  };

  explicit HXBaseAVObject(std::string name, int32_t sourceID = 0);
  HXBaseAVObject(std::string name, int32_t sourceID, Environment environment);
  virtual ~HXBaseAVObject();
  HXBaseAVObject(const HXBaseAVObject&) = delete;
  HXBaseAVObject& operator=(const HXBaseAVObject&) = delete;

  // --- Video
  // Queues a captured frame (ignored: null, invalid, or in power-saver mode).
  void enqueueVideoFrame(const std::shared_ptr<HXVideoFrame>& frame);
  // The frame due at `referenceTime` (zero: the master clock now, at 60000), or null
  // when none is queued or the oldest is more than 0.25 s early. Late frames are dropped
  // while a later one is queued.
  virtual std::shared_ptr<HXVideoFrame> requestVideoFrame(MediaTime referenceTime);
  int32_t videoFramesQueued() const { return static_cast<int32_t>(videoFrameQueue_.count()); }
  // Empties the ready queue; frames held by the delay stay.
  void flushVideoQueue();
  // Rounds to whole sixtieths of a second.
  virtual void setVideoDelaySeconds(float seconds);
  float videoDelaySeconds() const { return videoDelaySeconds_.load(); }
  MediaTime videoDelayTime() const;

  // --- Audio
  // Applies a changed configuration delay, then queues the block (ignored: null, or
  // in power-saver mode; refused beyond 101 blocks past the delay).
  void enqueueAudioFrame(const std::shared_ptr<SampleData>& sample);
  // The block due at `requestTime` (48000), or null.
  std::shared_ptr<SampleData> requestAudioFrame(MediaTime requestTime);
  // Blocks queued beyond the delay, at least 0.
  int32_t audioFramesQueued() const;
  void flushAudioQueue();
  // Milliseconds; held as whole 1024-sample blocks (46.875 per second, truncated).
  void updateAudioSourceDelay(float milliseconds);
  int32_t audioFrameDelay() const { return audioFrameDelay_.load(); }
  float cachedAudioDelay() const { return cachedAudioDelay_.load(); }

  // --- Overridable behaviour
  virtual void setSourceFrameRate(float framesPerSecond);
  virtual bool sourceIsInterlaced() const { return false; }
  virtual void shutdown() {}
  virtual void postOutputVideoFrame(const std::shared_ptr<HXVideoFrame>&) {}
  virtual void postOutputAudioFrame(const std::shared_ptr<SampleData>&) {}

  // --- Properties
  const std::string& name() const { return name_; }
  int32_t sourceID() const { return sourceID_.load(); }
  virtual void setSourceID(int32_t v) { sourceID_.store(v); }
  virtual bool isActiveSource() const { return isActiveSource_.load(); }
  virtual int32_t pairedSourceID() const { return pairedSourceID_.load(); }
  virtual void setPairedSourceID(int32_t v) { pairedSourceID_.store(v); }
  virtual bool fitVideoWidth() const { return fitVideoWidth_.load(); }
  virtual void setFitVideoWidth(bool v) { fitVideoWidth_.store(v); }
  virtual bool lowLatencyOutput() const { return lowLatencyOutput_.load(); }
  virtual void setLowLatencyOutput(bool v) { lowLatencyOutput_.store(v); }
  virtual bool deviceLocked_ui() const { return deviceLocked_ui_.load(); }
  virtual void setDeviceLocked_ui(bool v) { deviceLocked_ui_.store(v); }
  bool enabled() const { return enabled_.load(); }
  void setEnabled(bool v) { enabled_.store(v); }
  bool powerSaverEnabled() const { return powerSaverEnabled_->load(); }
  void setPowerSaverEnabled(bool v) { powerSaverEnabled_->store(v); }
  int32_t maxVideoQueueSize() const { return kMaxVideoQueueSize; }
  virtual bool isOutputDevice() const { return false; }
  virtual bool isAudioDevice() const { return false; }
  virtual bool isVideoDevice() const { return false; }
  virtual bool isVideoClip() const { return false; }
  virtual bool isRemoteDevice() const { return false; }
  virtual bool isImageDevice() const { return false; }
  virtual bool isNdiDevice() const { return false; }
  std::shared_ptr<HXAudioSourceConfiguration> audioConfiguration() const;
  void setAudioConfiguration(std::shared_ptr<HXAudioSourceConfiguration> configuration);
  virtual HXSettings& settings();
  NotificationCenter& notificationCenter() const { return *notificationCenter_; }
  const std::shared_ptr<HXAVClockReference>& masterClock() const { return masterClock_; }

  // Alert help: an anchor that is an "https://" address is handed to `openURL` (the
  // default browser) and answers true; anything else answers false.
  static bool alertShowHelp(const std::string& helpAnchor,
                            const std::function<void(const std::string&)>& openURL);
  // Anchor of the system settings pane for a sender tag: "General", "Privacy_Camera",
  // "Privacy_Microphone", "Privacy_ScreenCapture"; empty for other tags.
  static std::string systemPreferencesAnchor(int tag);

  // Frames and blocks thrown away by the queue rules since creation.
  uint64_t droppedVideoFrames() const { return videoFrameQueue_.droppedCount() + delayedVideoQueue_.droppedCount() + lateVideoFrames_.load(); }
  uint64_t droppedAudioFrames() const { return droppedAudioFrames_.load(); }

 protected:
  void setIsActiveSource(bool v) { isActiveSource_.store(v); }

 private:
  MediaTime nowLocked() const REQUIRES(queueLock_);
  int32_t audioFramesQueuedLocked() const REQUIRES(queueLock_);
  void postVideoLogLocked(std::string line) REQUIRES(queueLock_);
  void postAudioLogLocked(std::string line) REQUIRES(queueLock_);
  // Moves the delayed frames that are due into the ready queue.
  void releaseDueFramesLocked() REQUIRES(queueLock_);

  const std::string name_;
  std::atomic<int32_t> sourceID_;
  const std::shared_ptr<HXAVClockReference> masterClock_;
  NotificationCenter* const notificationCenter_;
  HXSettings* settings_;
  std::once_flag settingsOnce_;

  mutable Mutex queueLock_;
  MediaTime videoDelayTime_ GUARDED_BY(queueLock_);
  std::unique_ptr<HXLogQueue> videoLogs_ GUARDED_BY(queueLock_);
  std::unique_ptr<HXLogQueue> audioLogs_ GUARDED_BY(queueLock_);
  // Contents change only under queueLock_; counts may be read without it.
  SafeMutableArray<HXVideoFrame> videoFrameQueue_{kMaxVideoQueueSize, QueueOverflowRule::DropOldest};
  SafeMutableArray<HXVideoFrame> delayedVideoQueue_{kMaxDelayedVideoFrames, QueueOverflowRule::DropOldest};
  SafeMutableArray<SampleData> audioFrameQueue_;

  std::atomic<float> cachedAudioDelay_{0.0f};
  std::atomic<float> videoDelaySeconds_{0.0f};
  std::atomic<int32_t> audioFrameDelay_{0};
  std::atomic<int32_t> pairedSourceID_{0};
  std::atomic<bool> deviceLocked_ui_{false};
  std::atomic<bool> isActiveSource_{false};
  std::atomic<bool> enabled_{false};
  std::atomic<bool> fitVideoWidth_{false};
  std::atomic<bool> lowLatencyOutput_{false};
  std::atomic<uint64_t> lateVideoFrames_{0};
  std::atomic<uint64_t> droppedAudioFrames_{0};

  mutable Mutex configurationMutex_;
  std::shared_ptr<HXAudioSourceConfiguration> audioConfiguration_ GUARDED_BY(configurationMutex_);

  // Set by the power-saver notifications; held apart so that a delivery still running
  // while the slot is destroyed writes only to the flag.
  const std::shared_ptr<std::atomic<bool>> powerSaverEnabled_ = std::make_shared<std::atomic<bool>>(false);
  ScopedObserver enteringPowerSaver_;
  ScopedObserver exitingPowerSaver_;
};
