// The mixer slot of one source ID fed by, or feeding, a capture or output device: offers
// the devices that fit it, binds the chosen one, receives its frames and reports as its
// delegate, queues video for the video mixer and marks itself pending there, hands
// program frames to an output device, keeps its two options in the settings cache and
// shuts its device down. Binding, format changes and every delayed step run on the main
// queue; frames arrive on the device's thread; the mixer thread takes them. Any thread
// for the accessors: the bound device is guarded by deviceMutex_, statistics by
// statsMutex_, flags are atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "foundation/HXColor.h"
#include "foundation/HXPropertyObservers.h"
#include "mixer/HXBaseAVObject.h"
#include "platform/Mutex.h"

class Clock;
class DispatchQueue;
class HXAlertPresenter;
class HXBaseDevice;
class HXBaseDeviceFormat;
class HXRenderController;
class HXRenderDisplay;
class HXReplayDelegate;
class HXVideoMixer;
class SWScaleAPI;
class UserDefaults;

class HXAVObject : public HXBaseAVObject,
                   public HXCaptureDeviceDelegateProtocol,
                   public std::enable_shared_from_this<HXAVObject> {
 public:
  // ioConfiguration
  static constexpr int32_t kIOInput = 1;
  static constexpr int32_t kIOOutput = 2;
  // avConfiguration
  static constexpr int32_t kAVAudio = 1;
  static constexpr int32_t kAVVideo = 2;
  static constexpr int32_t kAVAudioVideo = 3;
  // A statistics line per this many frames.
  static constexpr int32_t kStatisticsFrames = 600;
  static constexpr const char* kColorSourceName = "Custom Color";
  static constexpr const char* kDefaultVideoDeviceName = "Color Bar Image";

  using Duration = std::chrono::steady_clock::duration;
  using DeviceList = std::vector<std::shared_ptr<HXBaseDevice>>;

  // Collaborators; each empty field takes the process default.
  struct Environment {
    HXBaseAVObject::Environment base;
    // The video mixer; empty: HXVideoMixer::sharedManager() on first use.
    std::weak_ptr<HXVideoMixer> videoMixer;
    // The device registry's list; empty: HXAVDeviceEnumerator::sharedManager()->devices().
    std::function<DeviceList()> deviceList;
    // Runs work on the main queue now or after a delay; default: DispatchQueue::main().
    std::function<void(std::function<void()>)> onMain;
    std::function<void(Duration, std::function<void()>)> afterOnMain;
    // Shut-down's device stop; default: the background-priority global queue.
    std::shared_ptr<DispatchQueue> backgroundQueue;
    // Shut-down's 0.5 s hold after the device stopped, and the capture statistics'
    // time; null: Clock::system().
    std::shared_ptr<Clock> steadyClock;
    // Where the per-slot options live; null: the standard user defaults.
    UserDefaults* cacheStore = nullptr;
    // Alerts; empty: HXAlertPresenter::shared().
    std::function<std::shared_ptr<HXAlertPresenter>()> alerts;
    // Whether a stream is active (locks the overlay output); empty: the service manager.
    std::function<bool()> streamStateActive;
    // The replay channel of a video input slot, asked once with the slot's name; empty
    // or null: the slot feeds no replay.
    std::function<std::shared_ptr<HXReplayDelegate>(const std::string& slotName)> replayDelegate;
  };

  // initWithName:andID:ioConfiguration:avConfiguration:
  static std::shared_ptr<HXAVObject> create(std::string name, int32_t sourceID, int32_t ioConfiguration,
                                            int32_t avConfiguration);
  static std::shared_ptr<HXAVObject> create(std::string name, int32_t sourceID, int32_t ioConfiguration,
                                            int32_t avConfiguration, Environment environment);
  ~HXAVObject() override;

  int32_t ioConfiguration() const { return ioConfiguration_; }
  int32_t avConfiguration() const { return avConfiguration_; }
  bool isAudioDevice() const override { return ioConfiguration_ == kIOInput && avConfiguration_ == kAVAudio; }
  bool isVideoDevice() const override { return ioConfiguration_ == kIOInput && avConfiguration_ == kAVVideo; }
  bool isOutputDevice() const override { return ioConfiguration_ == kIOOutput; }
  bool isRemoteDevice() const override;
  bool isImageDevice() const override;
  bool isNdiDevice() const override;
  bool sourceIsInterlaced() const override { return sourceIsInterlaced_.load(); }
  bool shouldCaptureFrames() const { return shouldCaptureFrames_.load(); }

  // --- Per-slot options, kept in the settings cache under "com.corvanetech.stv.<slot>.<option>".
  void setFitVideoWidth(bool v) override;
  void setLowLatencyOutput(bool v) override;
  static std::string optionKey(const std::string& slotName, const std::string& option);

  // --- Devices and binding (main thread).
  // The registry's devices that fit this slot, the bound one always included; empty
  // (with an error line) for a bad io or av configuration.
  DeviceList devices() const;
  std::shared_ptr<HXBaseDevice> selectedDevice() const;
  void setSelectedDevice(const std::shared_ptr<HXBaseDevice>& device);
  void stopVideoDevice() { setSelectedDevice(nullptr); }
  void stopAudioDevice() {}
  void startVideoPreviewWithDefaultDevice(bool useDefault = false);
  void startVideoWithBackgroundColor(const HXColor& color);
  // When no camera is live, the first camera slot with a device becomes live.
  void checkForActiveVideo();
  // Public form of the active flag: video inputs register with the mixer and post
  // "UpdateSelectionTransitionUI".
  void setIsActiveSource(bool v);
  // The overlay output slot is locked while a stream is active; call on status changes.
  void streamingStatusChanged();

  // --- Formats and connections of the bound device (main thread); empty without one.
  using FormatPtr = std::shared_ptr<HXBaseDeviceFormat>;
  std::vector<FormatPtr> formats() const;
  FormatPtr selectedFormat() const;
  // A device that throws keeps its format; the operator sees "Format selection error.".
  void setSelectedFormat(const FormatPtr& format);
  std::vector<FormatPtr> connections() const;
  FormatPtr selectedConnection() const;
  // Passed on to capture cards only; a device that throws keeps its connection.
  void setSelectedConnection(const FormatPtr& connection);
  bool fullDuplexAvailable() const;
  bool fullDuplexEnabled() const;
  void setFullDuplexEnabled(bool enabled);
  bool autoFormatAvailable() const;
  bool autoFormatEnabled() const;
  void setAutoFormatEnabled(bool enabled);
  void openAdvancedDeviceMenu();

  void setVideoDelaySeconds(float seconds) override;
  void setSourceFrameRate(float framesPerSecond) override;
  // Only the audio configuration's ID changes; the slot keeps its own.
  void setSourceID(int32_t v) override;
  // Sizes the device's frame pool: (replay length while the slot's replay channel is
  // enabled + video delay) seconds at 30 or 60 fps plus one second. Runs again on the
  // channel's "ReplayStatusUpdate".
  void updateVideoFrameQueue();
  static int32_t videoFrameQueueLength(float deviceFrameRate, double replaySeconds, double delaySeconds);

  // --- HXCaptureDeviceDelegateProtocol (device threads).
  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override;
  void captureAudioData(const std::shared_ptr<SampleData>& block) override;
  void deviceStopping(const std::shared_ptr<HXBaseDevice>& device) override;
  void deviceError(const std::shared_ptr<HXBaseDevice>& device) override;
  void deviceUpdate(const std::shared_ptr<HXBaseDevice>& device) override;
  void lockDevice(bool locked) override;

  // --- Mixer side.
  std::shared_ptr<HXVideoFrame> requestVideoFrame(MediaTime referenceTime) override;
  void postOutputVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override;
  void postOutputAudioFrame(const std::shared_ptr<SampleData>& block) override;
  // Stops the bound device on the background queue; deviceLocked_ui is set until 0.5 s
  // after it stopped.
  void shutdown() override;

  std::shared_ptr<HXVideoMixer> videoMixerDelegate() const;
  void setVideoMixerDelegate(std::weak_ptr<HXVideoMixer> mixer);
  std::shared_ptr<HXRenderController> renderer() const;
  void setRenderer(std::shared_ptr<HXRenderController> renderer);
  // Main thread: the surface the slot's preview is drawn on (null: none). A bound video
  // input with a surface gets a preview renderer; the frames the mixer takes go to it.
  void setPreviewDisplay(std::weak_ptr<HXRenderDisplay> display);
  std::shared_ptr<HXRenderDisplay> previewDisplay() const;
  // Observers of "selectedDevice", "fullDuplexEnabled", ...
  HXPropertyObservers& propertyObservers() { return observers_; }

 private:
  HXAVObject(std::string name, int32_t sourceID, int32_t ioConfiguration, int32_t avConfiguration,
             Environment environment);
  void setSelectedVideoDevice(const std::shared_ptr<HXBaseDevice>& previous, const std::shared_ptr<HXBaseDevice>& next);
  void setSelectedOutputDevice(const std::shared_ptr<HXBaseDevice>& next);
  void stopDevice(const std::shared_ptr<HXBaseDevice>& device);
  void storeSelectedDevice(const std::shared_ptr<HXBaseDevice>& device);
  void showAlert(const std::string& title, const std::string& body) const;
  void writeOption(const char* option, bool value);
  bool readOption(const char* option) const;
  void resetStatistics();
  // Main thread: makes the preview renderer when a video device is bound, a surface is
  // set and none exists.
  void ensurePreviewRenderer();
  // Called once after construction: the channel's "ReplayStatusUpdate" resizes the frame pool.
  void observeReplayStatus();

  Environment env_;
  // Set in the constructor, then only read (mixer thread).
  std::shared_ptr<HXReplayDelegate> replayDelegate_;
  ScopedObserver replayStatusObserver_;
  const int32_t ioConfiguration_;
  const int32_t avConfiguration_;
  HXPropertyObservers observers_;

  std::atomic<bool> shouldCaptureFrames_{false};
  std::atomic<bool> sourceIsInterlaced_{false};

  mutable Mutex deviceMutex_;
  std::shared_ptr<HXBaseDevice> selectedDevice_ GUARDED_BY(deviceMutex_);
  mutable std::weak_ptr<HXVideoMixer> videoMixer_ GUARDED_BY(deviceMutex_);
  bool mixerInjected_ GUARDED_BY(deviceMutex_) = false;
  std::shared_ptr<HXRenderController> renderer_ GUARDED_BY(deviceMutex_);
  std::weak_ptr<HXRenderDisplay> previewDisplay_ GUARDED_BY(deviceMutex_);
  std::shared_ptr<SWScaleAPI> videoConverter_ GUARDED_BY(deviceMutex_);

  // Capture statistics: counted on the device thread, reset by a binding.
  Mutex statsMutex_;
  int32_t videoFrameCount_ GUARDED_BY(statsMutex_) = 0;
  int32_t droppedVideoSamples_ GUARDED_BY(statsMutex_) = 0;
  std::chrono::steady_clock::time_point videoCaptureTime_ GUARDED_BY(statsMutex_);
};
