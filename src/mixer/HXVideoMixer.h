// The process-wide video mixer: one slot per video source ID, the program output size
// and rate, the live input, the pending-work bit set through which slots wake the
// processing thread, the program renderer, the transition manager, and shut-down.
// Any thread: the slot table is copy-on-write under slotsMutex_, the configuration and
// each processing pass are serialised by processLock_, flags are atomics.
// Lock order: processLock_, then slotsMutex_ / configMutex_ / rendererMutex_ (leaves).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/HXCameraConstants.h"
#include "foundation/HXEncoderHandOff.h"
#include "mixer/CompositeImage.h"
#include "mixer/HXAVObject.h"
#include "mixer/HXMixerControlProtocol.h"
#include "mixer/HXMixerProtocol.h"
#include "mixer/HXRenderDelegateProtocol.h"
#include "platform/MediaTime.h"
#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class Clock;
class DispatchQueue;
class FrameRateCalculator;
class HXDiskWatch;
class HXEncoderConfig;
class HXFrameRequester;
class HXLogQueue;
class HXProgramOverlayProtocol;
class HXSplashImage;
class NZImage;
class HXPipManager;
class HXPropertyObservers;
class HXRenderController;
class HXSettings;
class HXTransitionManager;
class HXVideoFrame;

class HXVideoMixer : public HXMixerProtocol,
                     public HXMixerControlProtocol,
                     public HXRenderDelegateProtocol,
                     public std::enable_shared_from_this<HXVideoMixer> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using SlotTable = std::map<int32_t, std::shared_ptr<HXBaseAVObject>>;

  static constexpr int32_t kMaxSourceID = HXCameraConstants::kOverlayOutput;
  static constexpr Duration kLockTimeout = std::chrono::milliseconds(500);
  static constexpr Duration kIdleWait = std::chrono::milliseconds(10);
  static constexpr Duration kShutdownHold = std::chrono::milliseconds(500);
  static constexpr Duration kShutdownPoll = std::chrono::milliseconds(100);
  static constexpr Duration kShutdownBudget = std::chrono::seconds(5);
  static constexpr int32_t kMixerScaleQuality = 4;

  // Collaborators. The audio mixer's live-input hook is required by sharedManager();
  // every other empty field takes the process default or does without.
  struct Environment {
    HXSettings* settings = nullptr;                    // HXSettings::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // the default center
    // The audio mixer's setActiveInput.
    std::function<void(int32_t)> setAudioActiveInput;
    // Recorder.startProcessThread, run as the thread starts; absent: no recorder yet.
    std::function<void()> startRecorderProcessThread;
    // The picture-in-picture manager: take the mixer, and re-read the slots. Both
    // empty: HXPipManager::sharedManager().
    std::function<void(const std::shared_ptr<HXVideoMixer>&)> attachPipManager;
    std::function<void()> updatePipSources;
    // The device registry's "initializationComplete"; empty: HXAVDeviceEnumerator.
    std::function<bool()> initializationComplete;
    HXPropertyObservers* enumeratorObservers = nullptr;
    // Makes the slots of the table; empty: HXAVObject::create with slotEnvironment and
    // this mixer as their mixer.
    std::function<std::shared_ptr<HXAVObject>(const std::string& name, int32_t sourceID, int32_t io, int32_t av)>
        makeSlot;
    HXAVObject::Environment slotEnvironment;
    // Makes the program renderer, on the main queue; empty: an HXRenderController with
    // a zero frame. Null is allowed (no renderer).
    std::function<std::shared_ptr<HXRenderController>()> makeRenderer;
    std::function<void(std::function<void()>)> onMain;  // DispatchQueue::main()
    std::shared_ptr<DispatchQueue> shutdownQueue;        // the background-priority global queue
    // Shut-down's waits and budget, and the transitions' time; null: Clock::system().
    std::shared_ptr<Clock> steadyClock;
    // Whether the selected broadcast is audio only (no transitions); absent: never.
    std::function<bool()> isAudioOnlyBroadcast;
    // Overlays, watermark and overlay input; null: pictures pass unchanged.
    std::shared_ptr<HXProgramOverlayProtocol> overlays;
    // The ad trigger's video state; empty: 0 (program content).
    std::function<int32_t()> adVideoState;
    // The selected streaming service's type; empty: 0.
    std::function<int32_t()> streamingServiceType;
    // The selected streaming service's stream-event channel (title, description, level).
    std::function<void(const std::string&, const std::string&, int32_t)> streamEvent;
    // Whether a remote preview client is attached (program thumbnails); empty: never.
    std::function<bool()> hasPreviewClient;
    // Frame requests; null: HXFrameRequester::sharedManager().
    std::shared_ptr<HXFrameRequester> frameRequester;
    // Thumbnail encoding; null: serial "video.process.queue".
    std::shared_ptr<DispatchQueue> processQueue;
    // Disk watch: free bytes of a volume, folder sizes (-1: unknown); empty: HXDiskUtils.
    std::function<float(const std::string&)> freeSpace;
    std::function<float(const std::string&)> folderSize;
    // The splash picture of ad breaks; null: one over the settings' bundled picture.
    std::shared_ptr<HXSplashImage> splashImage;
    // Statistics, disk checks, thumbnails and the idle wait on the mixer thread (a
    // queued frame wakes it); null: a system clock of the mixer's own.
    std::shared_ptr<Clock> threadClock;
  };

  // The process mixer, made once with the environment set before; null when it cannot
  // be made (no audio mixer hook): the production window then stops with "Fatal Error".
  static std::shared_ptr<HXVideoMixer> sharedManager();
  // Only before the first sharedManager(); false after.
  static bool setSharedEnvironment(Environment environment);
  // A mixer with its slot table; null without the audio mixer hook.
  static std::shared_ptr<HXVideoMixer> create(Environment environment);
  ~HXVideoMixer() override;
  HXVideoMixer(const HXVideoMixer&) = delete;
  HXVideoMixer& operator=(const HXVideoMixer&) = delete;

  // --- HXMixerProtocol
  bool isInputLive(int32_t sourceID) const override;
  bool hasActiveSource() const override { return false; }
  std::string getLiveObjectName() const override;
  std::shared_ptr<HXBaseAVObject> getLiveObject() const override { return getObjectForEnum(activeInput()); }
  std::shared_ptr<HXBaseAVObject> getDefaultObject() const override { return getObjectForEnum(1); }
  std::shared_ptr<HXBaseAVObject> getObjectForInputName(const std::string& name) const override;
  std::shared_ptr<HXBaseAVObject> getObjectForEnum(int32_t sourceID) const override;
  // Keeps the first slot registered under an ID; the PiP manager re-reads the slots.
  void registerAVObject(const std::shared_ptr<HXBaseAVObject>& slot) override;
  bool tryShutdown() override;
  int32_t activeInput() const override { return activeInput_.load(); }
  void setActiveInput(int32_t sourceID) override;
  // Marks the slot's source as pending for the thread.
  void processAVObject(const HXBaseAVObject* slot) override;
  void switchToLiveCamera() override;
  // Handed to the overlays, which draw the fade.
  void startFadeToBlack() override;
  void endFadeToBlack() override;
  bool isOutputLive() const override;

  // --- HXRenderDelegateProtocol: rendered program frames to the outputs, thumbnails,
  // frame requests and the recorder's hand-off array, in that order.
  void renderComplete(const std::shared_ptr<HXVideoFrame>& frame) override;
  void postFrameToOutput(const std::shared_ptr<HXVideoFrame>& frame);
  void postThumbnail(const std::shared_ptr<HXVideoFrame>& frame);
  // Encodes a 320 x 180 JPEG on the process queue: a camera thumbnail with a slot,
  // the program preview without. Requests wait in a bounded queue (drop oldest) while
  // the process queue is behind.
  void processThumbnail(const std::shared_ptr<HXVideoFrame>& frame, const std::shared_ptr<HXBaseAVObject>& slot);
  static constexpr std::size_t kThumbnailQueueCapacity = 8;
  // Thumbnail requests the overflow rule dropped since creation.
  uint64_t droppedThumbnails() const { return thumbnailQueue_.droppedCount(); }

  // --- Program composition (mixer thread; public for tests).
  bool preProcessVideoFrame(const std::shared_ptr<HXVideoFrame>& frame, const std::shared_ptr<HXBaseAVObject>& slot);
  std::shared_ptr<NZImage> buildOutputImage(const std::shared_ptr<HXVideoFrame>& frame);
  std::shared_ptr<NZImage> getTransitionImage(const std::shared_ptr<NZImage>& image, int32_t sourceID);
  // The frame's picture at the output size, centred over black when its aspect differs.
  CompositeImagePtr createCIImageFromVideoData(const std::shared_ptr<HXVideoFrame>& frame);
  // At quality 5 a picture scaled to the output width is resampled with a Lanczos filter;
  // otherwise scaling is an affine transform the renderer draws bilinear.
  CompositeImagePtr scaleImageToSize(double width, double height, const CompositeImagePtr& image);
  CompositeImagePtr transformImageByXY(float x, float y, const CompositeImagePtr& image);
  // Opaque black of the output size, rebuilt after a size change.
  CompositeImagePtr blackImage();
  // The picture replacing the program during an ad break, or null.
  CompositeImagePtr getAdBreakImage();
  HXDiskWatch& diskWatch() { return *diskWatch_; }
  HXSplashImage& splash() { return *env_.splashImage; }
  // Runs the composition of one frame as the thread does, under its lock (tests drive
  // it directly).
  void composeFrameForTest(const std::shared_ptr<HXVideoFrame>& frame, const std::shared_ptr<HXBaseAVObject>& slot) {
    MutexLock lock(processLock_);
    processFrameForProgram(frame, slot);
  }

  // --- Configuration
  void updateEncoderConfiguration(std::optional<HXEncoderConfig> config);
  void updateMixerConfiguration();
  void setOutputEnabled(bool ignored);
  bool allowTransition() const override;
  bool interlaceSourceConfigured() const;
  bool jaggiesEnabled() const;
  // Starts a transition; false (nothing started) for an audio-only broadcast.
  bool transitionFromSource(int32_t fromSourceID, int32_t toSourceID, int32_t type) override;
  std::shared_ptr<HXBaseDevice> selectedDeviceForSource(int32_t sourceID) const override;

  // --- State
  int32_t videoFrameWidth() const { return videoFrameWidth_.load(); }
  int32_t videoFrameHeight() const { return videoFrameHeight_.load(); }
  int32_t videoFrameSize() const { return videoFrameSize_.load(); }
  int32_t outputAspectInt() const { return outputAspectInt_.load(); }
  float outputAspectFloat() const { return outputAspectFloat_.load(); }
  int32_t mixerScaleQuality() const { return mixerScaleQuality_.load(); }
  void setMixerScaleQuality(int32_t v) { mixerScaleQuality_.store(v); }
  bool powerSaverEnabled() const { return powerSaverEnabled_.load(); }
  bool shutdownComplete() const { return shutdownComplete_.load(); }
  uint32_t processingFlag() const { return processingFlag_.load(); }
  bool processingThreadStarted() const { return threadStarted_.load(); }
  std::shared_ptr<const SlotTable> deviceDictionary() const;
  // The camera slots 1 to N in ID order.
  std::vector<std::shared_ptr<HXBaseAVObject>> cameraSlots() const override;
  std::vector<std::shared_ptr<HXBaseAVObject>> avObjectsArray() const { return cameraSlots(); }
  // The same slots with their device side.
  std::vector<std::shared_ptr<HXAVObject>> cameraAVObjects() const;
  // Program frames for the recorder's feed thread, in render order.
  HXEncoderHandOff& encoderVideoArray() { return encoderVideoArray_; }
  std::shared_ptr<HXRenderController> renderer() const;
  HXTransitionManager& transitionMgr() const { return *transitionMgr_; }
  std::shared_ptr<HXPipManager> pipManager() const { return pipManager_.lock(); }
  std::shared_ptr<HXAVObject> pipAVObject() const { return pipAVObject_; }
  std::shared_ptr<HXAVObject> scoreboardAVObject() const { return scoreboardAVObject_; }
  std::shared_ptr<HXAVObject> backgroundAVObject() const { return backgroundAVObject_; }
  std::shared_ptr<HXAVObject> overlayOutputAVObject() const { return overlayOutputAVObject_; }
  std::shared_ptr<HXAVObject> overlayInputAVObject() const { return overlayInputAVObject_; }
  std::shared_ptr<HXAVObject> programOutputAVObject1() const { return programOutputAVObject1_; }
  std::shared_ptr<HXAVObject> programOutputAVObject2() const { return programOutputAVObject2_; }

  // The output size and target rate for a profile against the configured maxima.
  struct OutputConfiguration {
    int32_t width = 0;
    int32_t height = 0;
    double frameRate = 0;
  };
  static OutputConfiguration outputConfiguration(const HXEncoderConfig* profile, int32_t maxWidth,
                                                 int32_t maxHeight, double maxFrameRate);

 private:
  explicit HXVideoMixer(Environment environment);
  void setup();
  void setupWithNumVideoObjects(int32_t count);
  std::shared_ptr<HXAVObject> addSlot(const std::string& name, int32_t sourceID, int32_t io, int32_t av);
  void enumerationStateChanged();
  void runShutdown();
  void stopProcessingThread();

  // --- The processing thread: each pass drains the flagged slots and composes the
  // program picture of every frame that yields one (processFrameForProgram).
  void processingThread();
  // One pass: false when the thread was cancelled meanwhile.
  bool processPass();
  // Both with processLock_ held.
  void processSlotLocked(int32_t sourceID) REQUIRES(processLock_);
  void processFrameForProgram(const std::shared_ptr<HXVideoFrame>& frame, const std::shared_ptr<HXBaseAVObject>& slot)
      REQUIRES(processLock_);

  // A mutex that can be waited for with a time-out (the condition lock of the passes,
  // its condition always 1), built on a condition variable so that race checkers see
  // every hand-over.
  // The bodies hand the capability over through held_, which the analysis cannot follow.
  class CAPABILITY("mutex") ProcessLock {
   public:
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
      UniqueLock l(mutex_);
      free_.wait(l, [this]() REQUIRES(mutex_) { return !held_; });
      held_ = true;
    }
    bool try_lock_for(Duration timeout) TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
      UniqueLock l(mutex_);
      if (!free_.wait_for(l, timeout, [this]() REQUIRES(mutex_) { return !held_; })) return false;
      held_ = true;
      return true;
    }
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
      {
        MutexLock l(mutex_);
        held_ = false;
      }
      free_.notify_one();
    }

   private:
    Mutex mutex_;
    std::condition_variable_any free_;
    bool held_ GUARDED_BY(mutex_) = false;
  };

  Environment env_;
  HXSettings& settings_;
  NotificationCenter& center_;
  std::unique_ptr<HXTransitionManager> transitionMgr_;

  ProcessLock processLock_;
  std::atomic<uint32_t> processingFlag_{0};
  std::atomic<int32_t> activeInput_{0};
  Mutex activeInputMutex_;  // serialises whole live-input changes
  std::atomic<int32_t> videoFrameWidth_{0};
  std::atomic<int32_t> videoFrameHeight_{0};
  std::atomic<int32_t> videoFrameSize_{0};
  std::atomic<int32_t> outputAspectInt_{0};
  std::atomic<float> outputAspectFloat_{0};
  std::atomic<int32_t> mixerScaleQuality_{kMixerScaleQuality};
  std::atomic<bool> powerSaverEnabled_{false};
  std::atomic<bool> shutdownComplete_{false};
  std::atomic<bool> shutdownStarted_{false};
  std::atomic<bool> threadStarted_{false};
  std::atomic<bool> cancelled_{false};
  // Thread-only: reference time handed to the slots, consecutive lock time-outs,
  // whether the pass took a frame of the live input.
  MediaTime requestTime_ = MediaTime::zero();
  int32_t lockTimeouts_ = 0;
  bool liveFrameSeen_ = false;
  // Thread-only: statistics window and warning state.
  TimePoint statisticsStart_{};
  int32_t passes_ = 0;
  int32_t composed_ = 0;
  uint64_t handOffDropsLogged_ = 0;  // the hand-off's drop count at the last statistics line
  int32_t busyPasses_ = 0;
  int32_t renderRefusals_ = 0;
  bool warningShown_ = false;
  MediaTime activeVideoFrameTime_ = MediaTime::invalid();
  std::shared_ptr<NZImage> transitionSource_;
  std::shared_ptr<NZImage> transitionTarget_;
  int32_t mixerCount_ = 0;
  TimePoint mixerCaptureTime_{};
  std::unique_ptr<FrameRateCalculator> mixerSourceFrameRate_;
  std::unique_ptr<FrameRateCalculator> mixerProcessFrameRate_;
  std::unique_ptr<HXLogQueue> logQueue_;
  std::unique_ptr<HXDiskWatch> diskWatch_;
  void closeStatisticsWindow();
  void raiseWarning(const std::string& title, const std::string& description);
  // Completion thread only.
  std::unique_ptr<FrameRateCalculator> renderFrameRate_;
  std::optional<TimePoint> lastThumbnail_;
  Mutex blackMutex_;
  CompositeImagePtr blackImage_ GUARDED_BY(blackMutex_);
  // The process picture-in-picture manager when no hooks were given; set at creation.
  std::weak_ptr<HXPipManager> pipManager_;

  mutable Mutex configMutex_;
  std::unique_ptr<HXEncoderConfig> mixerEncoderConfig_ GUARDED_BY(configMutex_);

  mutable Mutex slotsMutex_;
  std::shared_ptr<const SlotTable> deviceDictionary_ GUARDED_BY(slotsMutex_);
  std::vector<std::shared_ptr<HXAVObject>> avObjectsArray_ GUARDED_BY(slotsMutex_);
  // Set while the table is built, before the mixer is handed out; read-only after.
  std::shared_ptr<HXAVObject> pipAVObject_, scoreboardAVObject_, backgroundAVObject_, overlayOutputAVObject_,
      overlayInputAVObject_, programOutputAVObject1_, programOutputAVObject2_;

  HXEncoderHandOff encoderVideoArray_;

  // Thumbnail requests for the process queue: the frame, and the camera slot (none for
  // the program preview).
  struct ThumbnailRequest {
    std::shared_ptr<HXVideoFrame> frame;
    std::shared_ptr<HXBaseAVObject> slot;
  };
  // Process queue: encodes and posts what the thumbnail queue holds.
  void drainThumbnails();
  BoundedQueue<ThumbnailRequest> thumbnailQueue_{kThumbnailQueueCapacity, QueueOverflowRule::DropOldest};
  std::atomic<bool> thumbnailDrainPosted_{false};

  mutable Mutex rendererMutex_;
  std::shared_ptr<HXRenderController> renderer_ GUARDED_BY(rendererMutex_);

  Mutex threadMutex_;
  std::thread thread_ GUARDED_BY(threadMutex_);

  // Owner: creation, tryShutdown and the destructor.
  std::vector<ScopedObserver> configObservers_;  // removed by shut-down
  std::vector<ScopedObserver> observers_;        // power saver: kept to the end
  uint64_t enumeratorToken_ = 0;
};
