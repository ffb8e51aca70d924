// The base of every source and sink of the mixers: identity, capabilities and what the
// mixer slots have taken of them, formats and connections, picture-in-picture and OCR
// crop settings, frame-rate and frame-size bookkeeping that follows the settings, the
// stored per-device settings, controller reports, and the one path by which captured
// frames and audio blocks reach the device's video and audio delegates. Any thread.
//
// Locks: deviceLock_, cropMutex_, propertiesMutex_ and audioMutex_ are leaves, never
// held while calling out (delegates, observers, subclasses) and never nested.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/HXDeviceControllerDelegateProtocol.h"
#include "foundation/HXOCRDevice.h"
#include "foundation/HXPropertyObservers.h"
#include "platform/BoundedQueue.h"
#include "platform/Geometry.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"
#include "platform/NotificationCenter.h"

class Clock;
class DispatchQueue;
class FrameBuffer;
class HXAVClockReference;
class HXAudioResample;
class HXBaseDeviceFormat;
class HXCaptureDeviceDelegateProtocol;
class HXLogQueue;
class HXSettings;
class HXTimeStamper;
class NZOverlayFormViewTab;

class HXBaseDevice : public HXDeviceControllerDelegateProtocol, public std::enable_shared_from_this<HXBaseDevice> {
 public:
  // Device kinds (`type`).
  enum Kind : int32_t {
    kKindNone = 0,
    kKindApple = 1,         // camera or microphone of the operating system
    kKindBlackMagic = 2,    // capture and playout card
    kKindRTMP = 3,          // network stream input
    kKindImage = 4,         // still image or colour
    kKindRemoteCamera = 5,  // camera of a remote client
    kKindScreen = 6,
    kKindVirtual = 7,
    kKindNDI = 8,
  };
  // Capability bits and directions of takeCapability / returnCapability.
  static constexpr int32_t kCapabilityAudio = 1;
  static constexpr int32_t kCapabilityVideo = 2;
  static constexpr int32_t kCapabilityAudioVideo = 3;
  static constexpr int32_t kDirectionInput = 1;
  static constexpr int32_t kDirectionOutput = 2;
  // queryDeviceConnection answers.
  static constexpr int32_t kConnectionError = -1;
  static constexpr int32_t kConnectionActive = 1;
  static constexpr int32_t kConnectionAvailable = 2;
  // Frames dropped after every video start.
  static constexpr int32_t kVideoSyncFrames = 15;
  static constexpr const char* kAudioQueueLabel = "com.corvanetech.strevio.baseaudio";
  // Captured blocks waiting for the audio queue: 5 s of 10 ms blocks, 10 s of 1024-sample
  // ones. The queue drains at once unless it stalls; then the oldest blocks go.
  static constexpr std::size_t kAudioHopCapacity = 500;
  static constexpr const char* kVideoDelayTestNotification = "Video Delay Test Notification";

  // Collaborators; every empty field takes the process default.
  struct Environment {
    std::shared_ptr<HXSettings> settings;             // HXSettings::sharedManager()
    std::shared_ptr<HXAVClockReference> clock;        // HXAVClockReference::sharedManager()
    NotificationCenter* notificationCenter = nullptr;  // NotificationCenter::defaultCenter()
    // Where the settings cache is written: the global background queue.
    std::shared_ptr<DispatchQueue> settingsCacheQueue;
    // Where statusString is set: the main queue.
    std::shared_ptr<DispatchQueue> mainQueue;
    // Video delay test: the time and the stall (Clock::system()), and a uniform integer
    // in [0, bound).
    std::shared_ptr<Clock> steadyClock;
    std::function<uint32_t(uint32_t bound)> random;
  };

  using FormatPtr = std::shared_ptr<HXBaseDeviceFormat>;
  using FormatList = std::vector<FormatPtr>;

  // Defaults set, frame size and rate taken from the settings (and followed from then
  // on), the delay test notification observed, the audio queue made.
  HXBaseDevice();
  explicit HXBaseDevice(Environment environment);
  ~HXBaseDevice() override;
  HXBaseDevice(const HXBaseDevice&) = delete;
  HXBaseDevice& operator=(const HXBaseDevice&) = delete;

  // The subclass's class name: the "type" of its stored settings and the name in the
  // base class's error lines.
  virtual std::string className() const { return "HXBaseDevice"; }

  // --- Creation and settings.
  // Restoring from a settings dictionary is the subclasses' (each offers its own
  // static initFromSettings); the base logs and answers none.
  static std::shared_ptr<HXBaseDevice> initFromSettings(const nlohmann::json& settings);
  // The device's settings dictionary ("name", "type" and the subclass's keys); the base
  // logs and answers null.
  virtual nlohmann::json generateSettingsDictionary();
  // The base logs and answers false.
  virtual bool loadSettingsDictionary(const nlohmann::json& settings);
  // With saveDeviceConfig: generates the dictionary on the settings queue and stores it
  // under the device's name.
  void updateSettingsCache();
  HXSettings& settings() const { return *settings_; }

  // --- Identity.
  int32_t type() const { return type_.load(); }
  void setType(int32_t type) { type_.store(type); }
  virtual std::string name() const;
  void setName(std::string name);
  std::string title() const;
  void setTitle(std::string title);
  virtual std::string fileName() const;
  void setFileName(std::string fileName);
  bool isApple() const { return type() == kKindApple; }
  bool isBlackMagic() const { return type() == kKindBlackMagic; }
  bool isRTMP() const { return type() == kKindRTMP; }
  bool isImage() const { return type() == kKindImage; }
  bool isRemoteCamera() const { return type() == kKindRemoteCamera; }
  bool isNDI() const { return type() == kKindNDI; }

  // --- Capabilities.
  int32_t inputAvCapabilities() const { return inputAvCapabilities_.load(); }
  void setInputAvCapabilities(int32_t bits) { inputAvCapabilities_.store(bits); }
  int32_t outputAvCapabilities() const { return outputAvCapabilities_.load(); }
  void setOutputAvCapabilities(int32_t bits) { outputAvCapabilities_.store(bits); }
  int32_t inputAvConfig() const { return inputAvConfig_.load(); }
  int32_t outputAvConfig() const { return outputAvConfig_.load(); }
  bool supportsAudioInput() const { return (inputAvCapabilities() & kCapabilityAudio) != 0; }
  bool supportsVideoInput() const { return (inputAvCapabilities() & kCapabilityVideo) != 0; }
  bool supportsAudioAndVideoInput() const { return supportsAudioInput() && supportsVideoInput(); }
  bool supportsAudioOutput() const { return (outputAvCapabilities() & kCapabilityAudio) != 0; }
  bool supportsVideoOutput() const { return (outputAvCapabilities() & kCapabilityVideo) != 0; }
  bool supportsAudioAndVideoOutput() const { return supportsAudioOutput() && supportsVideoOutput(); }
  bool supportsInput() const { return supportsAudioInput() || supportsVideoInput(); }
  bool supportsOutput() const { return supportsAudioOutput() || supportsVideoOutput(); }
  // A kind is available when supported, not taken, and nothing is taken in the other
  // direction.
  virtual bool audioInputAvailable() const;
  virtual bool videoInputAvailable() const;
  virtual bool audioOutputAvailable() const;
  virtual bool videoOutputAvailable() const;
  bool deviceIsActive() const;
  virtual void takeCapability(int32_t bits, int32_t direction);
  virtual void returnCapability(int32_t bits, int32_t direction);
  // -1 after an error report, 1 while active, else 2.
  virtual int32_t queryDeviceConnection();
  // "No Capabilities", "Audio Capable", "Video Capable", "Audio/Video Capable".
  static std::string capabilityName(int32_t bits);

  // --- Formats and connections (lists are empty when the kind is not offered).
  FormatList inputAudioFormats() const;
  void setInputAudioFormats(FormatList formats);
  FormatList inputVideoFormats() const;
  void setInputVideoFormats(FormatList formats);
  FormatList inputConnections() const;
  void setInputConnections(FormatList connections);
  FormatList outputAudioFormats() const;
  void setOutputAudioFormats(FormatList formats);
  FormatList outputVideoFormats() const;
  void setOutputVideoFormats(FormatList formats);
  FormatPtr selectedConnection() const;
  virtual void setSelectedConnection(FormatPtr format);
  FormatPtr selectedVideoFormat() const;
  virtual void setSelectedVideoFormat(FormatPtr format);
  FormatPtr selectedAudioFormat() const;
  virtual void setSelectedAudioFormat(FormatPtr format);
  FormatPtr selectedAudioOutputFormat() const;
  void setSelectedAudioOutputFormat(FormatPtr format);
  FormatPtr selectedVideoOutputFormat() const;
  virtual void setSelectedVideoOutputFormat(FormatPtr format);
  bool autoFormatEnabled() const { return autoFormatEnabled_.load(); }
  virtual void setAutoFormatEnabled(bool enabled) { autoFormatEnabled_.store(enabled); }
  bool autoFormatAvailable() const { return autoFormatAvailable_.load(); }
  void setAutoFormatAvailable(bool available) { autoFormatAvailable_.store(available); }
  bool fullDuplexEnabled() const { return fullDuplexEnabled_.load(); }
  virtual void setFullDuplexEnabled(bool enabled) { fullDuplexEnabled_.store(enabled); }
  bool fullDuplexAvailable() const { return fullDuplexAvailable_.load(); }
  void setFullDuplexAvailable(bool available) { fullDuplexAvailable_.store(available); }
  bool supportsReplay() const { return supportsReplay_.load(); }
  bool supportsAdvancedConfigurationView() const { return supportsAdvancedConfigurationView_.load(); }

  // --- Frame memory and frame bookkeeping.
  std::shared_ptr<FrameBuffer> videoFrameBuffer() const;
  void setVideoFrameBuffer(std::shared_ptr<FrameBuffer> pool);
  int32_t videoFrameQueueLength() const { return videoFrameQueueLength_.load(); }
  // Stores `n` and caps the pool at it; the same value changes nothing.
  virtual void setVideoFrameQueueLength(int32_t n);
  float deviceFrameRate() const { return deviceFrameRate_.load(); }
  // Below the float epsilon counts as 30; frameDuration becomes 60000 / whole fps ticks.
  virtual void setDeviceFrameRate(float rate);
  MediaTime frameDuration() const;
  float videoFrameHeight() const { return videoFrameHeight_.load(); }
  float videoFrameWidth() const { return videoFrameWidth_.load(); }
  int32_t videoFrameSize() const { return videoFrameSize_.load(); }

  // --- Picture-in-picture and OCR crop settings (copied onto every delivered frame).
  bool pipPreviewEnabled() const { return pipPreviewEnabled_.load(); }
  void setPipPreviewEnabled(bool enabled) { pipPreviewEnabled_.store(enabled); }
  std::optional<std::vector<uint8_t>> pipPreviewData() const;
  void setPipPreviewData(std::optional<std::vector<uint8_t>> data);
  bool pipActive() const;
  void setPipActive(bool active);
  bool enableCropView() const;
  void setEnableCropView(bool enabled);
  int32_t pipCropType() const;
  void setPipCropType(int32_t type);
  bool pipAspectLocked() const;
  void setPipAspectLocked(bool locked);
  Point2D pipCropPoint0() const { return pipCropPoint(0); }
  Point2D pipCropPoint1() const { return pipCropPoint(1); }
  Point2D pipCropPoint2() const { return pipCropPoint(2); }
  Point2D pipCropPoint3() const { return pipCropPoint(3); }
  void setPipCropPoint0(Point2D p) { setPipCropPoint(0, p); }
  void setPipCropPoint1(Point2D p) { setPipCropPoint(1, p); }
  void setPipCropPoint2(Point2D p) { setPipCropPoint(2, p); }
  void setPipCropPoint3(Point2D p) { setPipCropPoint(3, p); }
  Point2D pipCropPoint(int index) const;
  void setPipCropPoint(int index, Point2D p);
  Rect2D pipOutputRect() const;
  void setPipOutputRect(Rect2D rect);
  // The stored OCR regions, one per scoreboard field (a copy).
  HXOCRDevice ocrDevice() const;
  void setOcrDevice(const HXOCRDevice& record);
  // Changes the stored record in place, under the settings lock.
  void updateOcrDevice(const std::function<void(HXOCRDevice&)>& change);
  int32_t ocrCropType() const;
  void setOcrCropType(int32_t type);
  Point2D ocrCropPoint0() const { return ocrCropPoint(0); }
  Point2D ocrCropPoint1() const { return ocrCropPoint(1); }
  Point2D ocrCropPoint2() const { return ocrCropPoint(2); }
  Point2D ocrCropPoint3() const { return ocrCropPoint(3); }
  void setOcrCropPoint0(Point2D p) { setOcrCropPoint(0, p); }
  void setOcrCropPoint1(Point2D p) { setOcrCropPoint(1, p); }
  void setOcrCropPoint2(Point2D p) { setOcrCropPoint(2, p); }
  void setOcrCropPoint3(Point2D p) { setOcrCropPoint(3, p); }
  Point2D ocrCropPoint(int index) const;
  void setOcrCropPoint(int index, Point2D p);
  Rect2D ocrOutputRect() const;
  void setOcrOutputRect(Rect2D rect);
  // The row name of the OCR field being edited ("Clock", "Home Score", ...), or none.
  std::optional<std::string> selectedRow() const;
  void setSelectedRow(std::optional<std::string> row);

  // --- Status and errors.
  std::string statusString() const;
  // Main thread only.
  void setStatusString(std::string status);
  std::string lastErrorText() const;
  void setLastErrorText(std::string text);
  bool deviceErrorOccurred() const { return deviceErrorOccurred_.load(); }
  bool saveDeviceConfig() const { return saveDeviceConfig_.load(); }
  void setSaveDeviceConfig(bool save) { saveDeviceConfig_.store(save); }
  bool breakThings() const { return breakThings_.load(); }
  std::weak_ptr<NZOverlayFormViewTab> overlayForm() const;
  void setOverlayForm(std::weak_ptr<NZOverlayFormViewTab> form);

  // --- Delegates: one of each kind; remove clears it whatever the argument.
  void addVideoDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>& delegate);
  void addAudioDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>& delegate);
  void removeVideoDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>& delegate = nullptr);
  void removeAudioDelegate(const std::shared_ptr<HXCaptureDeviceDelegateProtocol>& delegate = nullptr);
  std::shared_ptr<HXCaptureDeviceDelegateProtocol> videoDelegate() const;
  std::shared_ptr<HXCaptureDeviceDelegateProtocol> audioDelegate() const;

  // --- Capture and output, overridden by each kind.
  // A new audio time stamper (1024 ticks at 48000); true.
  virtual bool startAudioCapture();
  // The next 15 frames are dropped and the video time stamper forgotten; true.
  virtual bool startVideoCapture();
  virtual void stopAudioCapture();
  virtual void stopVideoCapture();
  // The base logs "<operation> not implemented for base class <class>"; false.
  virtual bool startOutput(bool lowLatency);
  virtual void stopOutput();
  virtual void postOutputVideoFrame(const std::shared_ptr<HXVideoFrame>& frame);
  virtual void postOutputAudioFrame(const std::shared_ptr<SampleData>& block);
  virtual void postOutputOverlayImage(const std::shared_ptr<HXVideoFrame>& frame);
  virtual void shutdownDevice() {}
  virtual void openAdvancedConfigurationView() {}

  // --- HXDeviceControllerDelegateProtocol.
  // Delay test, wait for sync and re-stamp under the device lock; then gates, crop
  // settings and the delegate outside it. Each device has one producer thread, which
  // keeps frames in arrival order.
  void receiveVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override;
  // Normalised here, then resampled, re-stamped and delivered on the audio queue.
  void receiveAudioData(const std::shared_ptr<SampleData>& block) override;
  void notifyControllerUpdate(int32_t kind, const std::string& message) override;

  // --- Internals exposed for subclasses, diagnostics and tests.
  int32_t waitForVideoSyncCount() const;
  std::shared_ptr<DispatchQueue> processQueue() const { return processQueue_; }
  // Blocks dropped because the audio queue fell behind, since creation.
  uint64_t droppedAudioBlocks() const { return audioHop_.droppedCount(); }
  // Only on processQueue: the resampler, null before the first audio block.
  HXAudioResample* resampler() const { return resampler_.get(); }
  std::shared_ptr<HXTimeStamper> videoTimeStamper() const;
  std::shared_ptr<HXTimeStamper> audioTimeStamper() const;
  std::optional<std::chrono::steady_clock::time_point> breakTime() const;
  // Observers of "statusString", "lastErrorText", "selectedVideoFormat", ... changes.
  HXPropertyObservers& propertyObservers() { return observers_; }

 protected:
  void setSupportsReplay(bool v) { supportsReplay_.store(v); }
  void setSupportsAdvancedConfigurationView(bool v) { supportsAdvancedConfigurationView_.store(v); }
  std::shared_ptr<HXAVClockReference> clock() const { return clock_; }

 private:
  void renderedVideoSizeChanged();
  void targetFrameRateChanged();
  void videoDelayTestChanged(bool enabled);
  void runVideoDelayTestLocked() REQUIRES(deviceLock_);
  void copyCropSettings(HXVideoFrame& frame);
  void deliverAudio(const std::shared_ptr<SampleData>& block);
  void drainAudioHop();
  std::shared_ptr<HXBaseDevice> selfOrNull();
  void notifyProperty(const char* property) { observers_.notify(property); }

  // Collaborators (set at construction).
  std::shared_ptr<HXSettings> settings_;
  std::shared_ptr<HXAVClockReference> clock_;
  NotificationCenter* center_;
  std::shared_ptr<DispatchQueue> settingsCacheQueue_;
  std::shared_ptr<DispatchQueue> mainQueue_;
  std::shared_ptr<Clock> steadyClock_;
  std::function<uint32_t(uint32_t)> random_;
  // Observation handlers run under this guard and only while the device lives, so the
  // destructor never overlaps a handler still running on the settings' thread.
  struct LifeGuard {
    Mutex mutex;
    bool alive = true;
  };
  template <class F>
  auto guarded(F f);
  std::shared_ptr<LifeGuard> lifeGuard_ = std::make_shared<LifeGuard>();
  std::vector<uint64_t> settingsObserverTokens_;
  // Released last on whichever thread drops the device, possibly after the centre.
  ScopedObserver delayTestObserver_;
  HXPropertyObservers observers_;

  std::atomic<int32_t> type_{kKindNone};
  std::atomic<int32_t> inputAvCapabilities_{0};
  std::atomic<int32_t> outputAvCapabilities_{0};
  std::atomic<int32_t> inputAvConfig_{0};
  std::atomic<int32_t> outputAvConfig_{0};
  std::atomic<bool> autoFormatEnabled_{false};
  std::atomic<bool> autoFormatAvailable_{false};
  std::atomic<bool> fullDuplexEnabled_{false};
  std::atomic<bool> fullDuplexAvailable_{false};
  std::atomic<bool> supportsReplay_{false};
  std::atomic<bool> supportsAdvancedConfigurationView_{false};
  std::atomic<int32_t> videoFrameQueueLength_{0};
  std::atomic<bool> pipPreviewEnabled_{false};
  std::atomic<bool> breakThings_{false};
  std::atomic<bool> deviceErrorOccurred_{false};
  std::atomic<bool> saveDeviceConfig_{false};
  std::atomic<float> videoFrameHeight_{0.0f};
  std::atomic<float> videoFrameWidth_{0.0f};
  std::atomic<int32_t> videoFrameSize_{0};
  std::atomic<float> deviceFrameRate_{30.0f};
  std::atomic<uint64_t> unreadableAudioBlocks_{0};

  mutable Mutex propertiesMutex_;
  std::string name_ GUARDED_BY(propertiesMutex_);
  std::string title_ GUARDED_BY(propertiesMutex_);
  std::string fileName_ GUARDED_BY(propertiesMutex_);
  std::string statusString_ GUARDED_BY(propertiesMutex_);
  std::string lastErrorText_ GUARDED_BY(propertiesMutex_);
  FormatList inputAudioFormats_ GUARDED_BY(propertiesMutex_);
  FormatList inputVideoFormats_ GUARDED_BY(propertiesMutex_);
  FormatList inputConnections_ GUARDED_BY(propertiesMutex_);
  FormatList outputAudioFormats_ GUARDED_BY(propertiesMutex_);
  FormatList outputVideoFormats_ GUARDED_BY(propertiesMutex_);
  FormatPtr selectedConnection_ GUARDED_BY(propertiesMutex_);
  FormatPtr selectedVideoFormat_ GUARDED_BY(propertiesMutex_);
  FormatPtr selectedAudioFormat_ GUARDED_BY(propertiesMutex_);
  FormatPtr selectedAudioOutputFormat_ GUARDED_BY(propertiesMutex_);
  FormatPtr selectedVideoOutputFormat_ GUARDED_BY(propertiesMutex_);
  std::shared_ptr<FrameBuffer> videoFrameBuffer_ GUARDED_BY(propertiesMutex_);
  std::optional<std::vector<uint8_t>> pipPreviewData_ GUARDED_BY(propertiesMutex_);
  std::weak_ptr<NZOverlayFormViewTab> overlayForm_ GUARDED_BY(propertiesMutex_);
  // Weak: the slot owns the device, not the other way round.
  std::weak_ptr<HXCaptureDeviceDelegateProtocol> videoDelegate_ GUARDED_BY(propertiesMutex_);
  std::weak_ptr<HXCaptureDeviceDelegateProtocol> audioDelegate_ GUARDED_BY(propertiesMutex_);

  // Crop settings: the UI writes them between frames, delivery reads them per frame.
  mutable Mutex cropMutex_;
  bool pipActive_ GUARDED_BY(cropMutex_) = false;
  bool enableCropView_ GUARDED_BY(cropMutex_) = false;
  int32_t pipCropType_ GUARDED_BY(cropMutex_) = 0;
  bool pipAspectLocked_ GUARDED_BY(cropMutex_) = false;
  Point2D pipCropPoints_[4] GUARDED_BY(cropMutex_);
  Rect2D pipOutputRect_ GUARDED_BY(cropMutex_);
  HXOCRDevice ocrDevice_ GUARDED_BY(cropMutex_);
  int32_t ocrCropType_ GUARDED_BY(cropMutex_) = 0;
  Point2D ocrCropPoints_[4] GUARDED_BY(cropMutex_);
  Rect2D ocrOutputRect_ GUARDED_BY(cropMutex_);
  std::optional<std::string> selectedRow_ GUARDED_BY(cropMutex_);

  // Video delivery state.
  mutable Mutex deviceLock_;
  int32_t waitForVideoSyncCount_ GUARDED_BY(deviceLock_) = 0;
  MediaTime frameDuration_ GUARDED_BY(deviceLock_);
  std::shared_ptr<HXTimeStamper> videoTimeStamper_ GUARDED_BY(deviceLock_);
  std::optional<std::chrono::steady_clock::time_point> breakTime_ GUARDED_BY(deviceLock_);

  // Audio: the stamper is swapped by start/stop on any thread and used on the queue.
  mutable Mutex audioMutex_;
  std::shared_ptr<HXTimeStamper> audioTimeStamper_ GUARDED_BY(audioMutex_);
  std::shared_ptr<DispatchQueue> processQueue_;
  // Blocks on their way to processQueue_; one drain task is posted at a time.
  BoundedQueue<std::shared_ptr<SampleData>> audioHop_{kAudioHopCapacity, QueueOverflowRule::DropOldest};
  std::atomic<bool> audioDrainPosted_{false};
  std::unique_ptr<HXAudioResample> resampler_;  // processQueue_ only
  std::unique_ptr<HXLogQueue> logQueue_;        // processQueue_ only
};
