// The process-wide audio mixer: the four audio input slots (13 to 16), the main audio
// configuration (12), the table of registered inputs (slots and clip players), the five
// atomic bit sets by source ID that carry control state between threads, and the
// processing thread that pulls one block per pending input, mixes, meters, previews and
// hands the program block to the program outputs, the replay channels and the recorder,
// inserting filler audio when the mix lags the master clock.
// Any thread: inputs call markActiveSource / clearActiveSource / processAVObject; control
// updates are serialised by controlMutex_. runCycle and the block operations belong to
// the mixer thread (or to a test stepping the mixer without its thread).
// Lock order: processLock_, then controlMutex_, then inputsMutex_ / outputMutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/HXAudioObject.h"
#include "audio/RecorderState.h"
#include "mixer/HXMixerProtocol.h"
#include "platform/Clock.h"
#include "platform/MediaTime.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class HXAVClockReference;
class HXAudioOutputSink;
class HXAudioQueueOutput;
class HXAudioSourceConfiguration;
class HXBaseAVObject;
class SampleData;
class StreamEventChannel;

inline constexpr const char* kAudioQualityNotification = "AudioQualityNotification";

class HXAudioMixer : public HXMixerProtocol, public std::enable_shared_from_this<HXAudioMixer> {
 public:
  using BlockSink = std::function<void(const std::shared_ptr<SampleData>&)>;
  using InputTable = std::map<int32_t, std::shared_ptr<HXBaseAVObject>>;

  static constexpr int32_t kMainAudio = 12;
  static constexpr int32_t kBlockSamples = 1024;
  static constexpr int32_t kAudioTimescale = 48000;
  static constexpr int64_t kMaxLagSamples = 10240;
  static constexpr int kIdleCyclesBeforeForcing = 6;
  static constexpr int kHotPassCount = 101;
  static constexpr std::chrono::milliseconds kIdleSleep{20};
  static constexpr std::chrono::milliseconds kLockTimeout{500};
  static constexpr float kNoSignalLevel = -9999.9f;
  static constexpr float kLowestLevel = -3.4028235e38f;
  static constexpr const char* kAudioQualityWarning =
      "Audio Quality problem has been detected.  Please check audio source and settings.";
  static constexpr const char* kAudioSourceWarning = "Audio Source not configured correctly.";

  // What the mixer uses of the rest of the program; each empty field takes the process
  // default, or does without the collaborator where the program has none yet.
  struct Environment {
    std::shared_ptr<HXAVClockReference> masterClock;   // HXAVClockReference::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // the default center
    std::shared_ptr<Clock> steadyClock;                // statistics periods; Clock::system()
    // The video mixer's live input (cameras pair 1..4 with 13..16); absent: 0.
    std::function<int32_t()> videoActiveInput;
    // The video mixer's program output slots 22 and 23; absent: none.
    std::function<std::shared_ptr<HXBaseAVObject>(int32_t sourceID)> programOutput;
    // The replay channels (HXReplayManager.postAudioFrame); absent: none.
    BlockSink postReplayAudioFrame;
    // The recorder: its state and its hand-off to the shared AAC encoder.
    std::function<RecorderState()> recorderState;
    BlockSink processAudioSampleData;
    // The ad trigger's shouldMuteForAdBreak; absent: never.
    std::function<bool()> shouldMuteForAdBreak;
    // The selected streaming service's event channel; absent: none.
    std::function<std::shared_ptr<StreamEventChannel>()> streamingService;
    // HXStreamStats.setFoundAudio of the settings; absent: HXSettings' stream stats.
    std::function<void(bool)> setFoundAudio;
    // The preview's sound device; absent: PulseAudio.
    std::function<std::unique_ptr<HXAudioOutputSink>()> previewSinkFactory;
    // Makes the configurations of the mixer and its slots; absent: the defaults.
    std::function<std::shared_ptr<HXAudioSourceConfiguration>()> configurationFactory;
    // The shut-down block's wait for the slots.
    std::chrono::milliseconds shutdownWait{1000};
    // The delayed steps of the slots' device bindings.
    HXAudioObject::Timing slotTiming;
    // Tests step runCycle themselves.
    bool startThread = true;
  };

  // What one cycle of the thread did.
  enum class Cycle { Idle, Pass, DeadSourcePass, ForcedPass, LockTimeout, Cancelled };

  // The process mixer, made once (with its thread) with the environment set before;
  // null when there is no master clock. Without hooks of its own it follows
  // HXVideoMixer::sharedManager() for the live video input and the program outputs.
  static std::shared_ptr<HXAudioMixer> sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);
  // A mixer with its slots and, unless told otherwise, its thread; null without a clock.
  static std::shared_ptr<HXAudioMixer> create(Environment environment);
  ~HXAudioMixer() override;
  HXAudioMixer(const HXAudioMixer&) = delete;
  HXAudioMixer& operator=(const HXAudioMixer&) = delete;

  // --- Inputs (any thread)
  // Keeps the first input registered under a source ID.
  void registerAVObject(const std::shared_ptr<HXBaseAVObject>& input) override;
  void markActiveSource(int32_t sourceID);
  void clearActiveSource(int32_t sourceID);
  void processAVObject(const std::shared_ptr<HXBaseAVObject>& input) { processAVObject(input.get()); }
  void processAVObject(const HXBaseAVObject* input) override;

  // --- Control (any thread)
  void setActiveInput(int32_t sourceID) override;
  int32_t activeInput() const override { return activeInput_.load(); }
  // Recomputes the control bit sets from the configurations; serialised.
  void audioControlUpdate();
  void checkAdBreakState();
  // The ad trigger's "adBreakActive" changed.
  void adBreakActiveChanged() { checkAdBreakState(); }
  void startAudioMonitor();
  void stopAudioMonitor();
  // True once shut down, or while shutting down with no active input; starts the
  // shut-down block on the first call only.
  bool tryShutdown() override;

  // --- Mixer protocol lookups
  std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t sourceID) const override;
  std::shared_ptr<HXBaseAVObject> getObjectForInputName(const std::string& name) const override;
  // No input registers under 12: none, so no audio input starts with the window.
  std::shared_ptr<HXBaseAVObject> getDefaultObject() const override { return getObjectForEnum(kMainAudio); }
  std::shared_ptr<HXBaseAVObject> getLiveObject() const override;
  std::string getLiveObjectName() const override;
  bool isInputLive(int32_t sourceID) const override { return sourceID == activeInput_.load(); }
  bool hasActiveSource() const override { return activeSourceFlag_.load() != 0; }

  // --- The thread's work
  // One cycle: pacing, then a pass when due. Never sleeps; the thread sleeps 0.02 s
  // after an idle cycle.
  Cycle runCycle();
  // The block operations of a pass.
  std::shared_ptr<SampleData> mixAudioArray(std::vector<std::shared_ptr<SampleData>> blocks, float faderPosition,
                                            bool applyMute);
  void updateMeterDecibelLevels(SampleData& block, int32_t sourceID);
  void handleAudioPreview(const std::vector<std::shared_ptr<SampleData>>& blocks);
  void sendToRecorder(const std::shared_ptr<SampleData>& block);
  void checkAudioSync();
  std::shared_ptr<SampleData> generateAudioSampleForTimeCode(const MediaTime& timeCode);

  // --- State
  const std::vector<std::shared_ptr<HXAudioObject>>& avObjectsArray() const { return avObjectsArray_; }
  const std::shared_ptr<HXAudioSourceConfiguration>& audioConfiguration() const { return audioConfiguration_; }
  std::shared_ptr<HXAudioQueueOutput> audioOutput() const;
  std::shared_ptr<const InputTable> inputSources() const;
  bool shutdownComplete() const { return shutdownComplete_.load(); }
  int shutdownBlocksStarted() const { return shutdownBlocksStarted_.load(); }
  uint32_t processingFlag() const { return processingFlag_.load(); }
  uint32_t activeSourceFlag() const { return activeSourceFlag_.load(); }
  uint32_t audioEnabledFlag() const { return audioEnabledFlag_.load(); }
  uint32_t audioMutedFlag() const { return audioMutedFlag_.load(); }
  uint32_t audioPreviewFlag() const { return audioPreviewFlag_.load(); }
  int32_t audioDeviceMappedToActiveVideo() const { return audioDeviceMappedToActiveVideo_.load(); }
  bool adBreakAudioMute() const { return adBreakAudioMute_.load(); }
  MediaTime lastAudioTimeCode() const;
  int32_t lastAudioTimeCodeSource() const { return lastAudioTimeCodeSource_.load(); }
  int64_t droppedAudioSamples() const { return droppedAudioSamples_; }
  int32_t maxAudioDelayUpdate() const { return maxAudioDelayUpdate_.load(); }
  float maxRunningLeftVolumeInDecibels() const { return maxRunningLeft_.load(); }
  void setMaxRunningLeftVolumeInDecibels(float v) { maxRunningLeft_.store(v); }
  float maxRunningRightVolumeInDecibels() const { return maxRunningRight_.load(); }
  void setMaxRunningRightVolumeInDecibels(float v) { maxRunningRight_.store(v); }
  const std::shared_ptr<HXAVClockReference>& clockReference() const { return clock_; }
  const Environment& environment() const { return env_; }

 private:
  explicit HXAudioMixer(Environment environment);
  void setupAudioObjects();
  // Set-up only: the slot table is read without a lock afterwards.
  void addAVObject(int32_t sourceID);
  void threadBody();
  void passBody(bool forced);
  std::shared_ptr<HXAudioSourceConfiguration> makeConfiguration() const;
  std::chrono::steady_clock::time_point now() const { return env_.steadyClock->now(); }
  void setFoundAudio(bool v);
  void reportStreamEvent(const std::string& title, const std::string& description);

  Environment env_;
  std::shared_ptr<HXAVClockReference> clock_;
  NotificationCenter* center_;

  std::thread processingThread_;
  std::atomic<bool> cancelled_{false};
  TimedMutex processLock_;

  std::atomic<uint32_t> processingFlag_{0};
  std::atomic<uint32_t> activeSourceFlag_{0};
  std::atomic<uint32_t> audioEnabledFlag_{0};
  std::atomic<uint32_t> audioMutedFlag_{0};
  std::atomic<uint32_t> audioPreviewFlag_{0};
  std::atomic<int32_t> audioDeviceMappedToActiveVideo_{0};
  std::atomic<bool> adBreakAudioMute_{false};
  std::atomic<int32_t> activeInput_{0};
  std::atomic<int32_t> maxAudioDelayUpdate_{0};
  std::atomic<bool> resetAudioWarning_{false};
  std::atomic<float> maxRunningLeft_{kLowestLevel};
  std::atomic<float> maxRunningRight_{kLowestLevel};
  std::atomic<bool> shutdownComplete_{false};
  std::atomic<bool> shutdownStarted_{false};
  std::atomic<int> shutdownBlocksStarted_{0};

  // Mixer thread: the pass time and its source, the filler statistics, the pacing.
  mutable Mutex timeCodeMutex_;
  MediaTime lastAudioTimeCode_ GUARDED_BY(timeCodeMutex_);
  std::atomic<int32_t> lastAudioTimeCodeSource_{0};
  int64_t droppedAudioSamples_ = 0;
  std::optional<std::chrono::steady_clock::time_point> droppedAudioTimer_;
  int idleCount_ = 0;
  int busyCount_ = 0;
  int64_t passCounter_ = 0;
  int64_t blockCounter_ = 0;
  std::chrono::steady_clock::time_point statisticsStart_;

  Mutex controlMutex_;  // serialises control updates

  mutable Mutex inputsMutex_;
  std::shared_ptr<const InputTable> inputSources_ GUARDED_BY(inputsMutex_);
  std::vector<std::shared_ptr<HXAudioObject>> avObjectsArray_;  // filled at set-up, then read only
  std::shared_ptr<HXAudioSourceConfiguration> audioConfiguration_;

  mutable Mutex outputMutex_;
  std::shared_ptr<HXAudioQueueOutput> audioOutput_ GUARDED_BY(outputMutex_);

  ScopedObserver controlObserver_;
};
