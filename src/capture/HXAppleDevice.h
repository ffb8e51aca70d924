// A camera, microphone or muxed input of the operating system (V4L2 cameras, Pulse
// sources): lists the platform formats, chooses an automatic format for single-kind
// devices, checks permission, runs one capture session and passes what it captures to
// the base class's delivery. Any thread: public operations schedule their work on the
// device's serial queue "apple.process.queue".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/HXAVCaptureDevice.h"
#include "capture/HXBaseDevice.h"
#include "platform/Mutex.h"

class DispatchQueue;
class HXAVCaptureSession;
class HXLogQueue;
struct AudioBufferList;
struct AudioStreamBasicDescription;
struct SampleBuffer;

class HXAppleDevice : public HXBaseDevice {
 public:
  static constexpr const char* kQueueLabel = "apple.process.queue";
  static constexpr int32_t kFrameSize = 4587520;
  static constexpr int32_t kFrameCount = 60;
  using AuthorizationStatus = HXAVCaptureDevice::AuthorizationStatus;

  struct Options {
    HXBaseDevice::Environment base;
    // The permission to capture; default: the capture device's own probe.
    std::function<AuthorizationStatus()> authorizationStatus;
    // Asks the operator when the status is not determined; the answer may come later on
    // any thread. Unset: nothing is asked.
    std::function<void(std::function<void(bool granted)>)> requestAccess;
    // Where session notices are handled; default the main queue.
    std::shared_ptr<DispatchQueue> notificationQueue;
  };

  // Null without a capture device.
  static std::shared_ptr<HXAppleDevice> initWithAVCaptureDevice(std::shared_ptr<HXAVCaptureDevice> device,
                                                               int32_t avCapabilities, Options options = {});
  ~HXAppleDevice() override;

  std::string className() const override { return "HXAppleDevice"; }
  // Always the platform device's name.
  std::string name() const override;
  const std::shared_ptr<HXAVCaptureDevice>& captureDevice() const { return captureDevice_; }

  // Automatic format choice: the best entry of a list (none for an empty list). Video:
  // height nearest 720, then width nearest 1280; audio: rate nearest 48000 Hz, then
  // bit depth nearest 32.
  static FormatPtr bestVideoFormat(const FormatList& formats);
  static FormatPtr bestAudioFormat(const FormatList& formats);
  // The permission text for a status that refuses capture; empty for Authorized.
  static std::string permissionText(AuthorizationStatus status, bool camera);

  bool startVideoCapture() override;
  bool startAudioCapture() override;
  void stopVideoCapture() override;
  void stopAudioCapture() override;
  void setSelectedVideoFormat(FormatPtr format) override;
  void setSelectedAudioFormat(FormatPtr format) override;
  void setAutoFormatEnabled(bool enabled) override;

  FormatPtr autoSelectVideoFormat() const { return autoSelectVideoFormat_; }
  FormatPtr autoSelectAudioFormat() const { return autoSelectAudioFormat_; }
  bool videoCaptureRunning() const { return videoCaptureRunning_.load(); }
  bool audioCaptureRunning() const { return audioCaptureRunning_.load(); }
  std::shared_ptr<DispatchQueue> appleQueue() const { return appleQueue_; }

 private:
  HXAppleDevice(std::shared_ptr<HXAVCaptureDevice> device, Options options);
  void setup(int32_t avCapabilities);
  void selectAutoSelectVideoFormat();
  void selectAutoSelectAudioFormat();
  bool checkPermission(bool video);
  void initCaptureSession();
  // appleQueue_ only.
  void startVideoCapture_Internal();
  void startAudioCapture_Internal();
  void stopVideoCapture_Internal();
  void stopAudioCapture_Internal();
  bool configureVideoCapture();
  bool configureAudioCapture();
  void configureDeviceForFormat(const FormatPtr& format);
  std::shared_ptr<const HXCaptureDeviceFormat> selectValidFormat(const FormatPtr& format);
  bool startSession();
  void stopAppleCapture();
  void setAttached(bool video, bool attached);
  // Reader thread of the session.
  void captureVideo(const SampleBuffer& sample);
  void captureAudio(const AudioStreamBasicDescription& description, const AudioBufferList& list, int32_t frames,
                    const MediaTime& timeStamp);
  void postDeviceLog(std::string line);

  const std::shared_ptr<HXAVCaptureDevice> captureDevice_;
  Options options_;
  std::shared_ptr<DispatchQueue> appleQueue_;
  FormatPtr autoSelectAudioFormat_;  // set at creation
  FormatPtr autoSelectVideoFormat_;  // set at creation
  std::atomic<bool> audioCaptureRunning_{false};
  std::atomic<bool> videoCaptureRunning_{false};
  // Whether an output of each kind is attached to the session: a sample the reader took
  // before a stop detached its output must not mark that kind running again.
  Mutex attachMutex_;
  bool videoAttached_ GUARDED_BY(attachMutex_) = false;
  bool audioAttached_ GUARDED_BY(attachMutex_) = false;
  std::shared_ptr<HXAVCaptureSession> session_;  // appleQueue_ once made
  std::atomic<bool> sessionMade_{false};
  Mutex logMutex_;
  std::unique_ptr<HXLogQueue> deviceLogQueue_ GUARDED_BY(logMutex_);
};
