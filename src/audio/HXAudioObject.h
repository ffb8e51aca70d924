// The mixer slot of one audio input (source IDs 13 to 16): binds one capture device as
// the audio source, takes its 1024-sample 48 kHz blocks on the device's audio queue,
// applies the source's fader, mute and channel map, queues them (delay and limits of
// the slot base) and tells the audio mixer that audio is pending.
// setSelectedDevice: the main thread. captureAudioData: the bound device's serial audio
// queue (its statistics are touched only there). Other accessors: any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "mixer/HXBaseAVObject.h"
#include "platform/Mutex.h"

class Clock;
class DispatchQueue;
class HXAudioMixer;
class NotificationCenter;

class HXAudioObject : public HXBaseAVObject,
                      public HXCaptureDeviceDelegateProtocol,
                      public std::enable_shared_from_this<HXAudioObject> {
 public:
  static constexpr int32_t kIOConfigurationInput = 1;
  static constexpr int32_t kAVConfigurationAudio = 1;
  static constexpr const char* kPermissionTexts[3] = {
      "Application is requesting permission to access device microphone.",
      "User denied permission to access device microphone.",
      "User can't grant permission to access device microphone due to restrictions."};

  // The delayed steps of a binding and the statistics clock; tests shorten them.
  struct Timing {
    std::chrono::milliseconds failureUnbindDelay{1500};
    std::chrono::milliseconds unlockDelay{500};
    std::shared_ptr<DispatchQueue> mainQueue;  // DispatchQueue::main()
    std::shared_ptr<Clock> clock;  // Clock::system()
  };

  HXAudioObject(std::string name, int32_t sourceID, std::weak_ptr<HXAudioMixer> mixer,
                HXBaseAVObject::Environment environment, Timing timing);
  ~HXAudioObject() override;

  // The operator's choice (or none): returns and takes capabilities, then binds.
  void setSelectedDevice(const std::shared_ptr<HXBaseDevice>& device);
  std::shared_ptr<HXBaseDevice> selectedDevice() const;
  void updateDeviceMenus();
  void updateDeviceMenuWaitUntilDone(bool waitUntilDone);

  std::shared_ptr<HXAudioMixer> audioMixerDelegate() const;
  void setAudioMixerDelegate(std::weak_ptr<HXAudioMixer> mixer);
  void setIsActiveSource(bool v) { HXBaseAVObject::setIsActiveSource(v); }
  bool newDeviceConfigured() const { return newDeviceConfigured_.load(); }
  bool isAudioDevice() const override { return true; }
  // Stops the bound device's audio capture.
  void shutdown() override;

  // HXCaptureDeviceDelegateProtocol.
  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>&) override {}
  void captureAudioData(const std::shared_ptr<SampleData>& block) override;
  void deviceStopping(const std::shared_ptr<HXBaseDevice>&) override {}
  void deviceError(const std::shared_ptr<HXBaseDevice>& device) override;
  void deviceUpdate(const std::shared_ptr<HXBaseDevice>&) override {}
  void lockDevice(bool) override {}

 private:
  void setSelectedAudioDevice(const std::shared_ptr<HXBaseDevice>& device);
  std::shared_ptr<DispatchQueue> mainQueue() const;
  std::chrono::steady_clock::time_point now() const;

  const Timing timing_;
  NotificationCenter* const center_;
  mutable Mutex mutex_;
  std::shared_ptr<HXBaseDevice> selectedDevice_ GUARDED_BY(mutex_);
  mutable std::weak_ptr<HXAudioMixer> audioMixerDelegate_ GUARDED_BY(mutex_);
  std::atomic<bool> newDeviceConfigured_{false};
  // Capture-rate statistics: the device's audio queue (a new binding resets the count).
  std::atomic<int32_t> audioFrameCount_{0};
  int64_t audioSampleCount_ = 0;
  std::chrono::steady_clock::time_point audioCaptureTime_{};
};
