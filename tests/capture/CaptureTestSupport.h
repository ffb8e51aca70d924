// Helpers of the camera, microphone, registry and image source tests: a delegate that
// can be waited on, platform format records, and generated capture sources.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceTestSupport.h"
#include "capture/HXAVCaptureDevice.h"
#include "capture/HXCaptureDeviceFormat.h"
#include "capture/HXDeviceControllerDelegateProtocol.h"
#include "foundation/HXManualClockSource.h"
#include "support/ManualClock.h"

// A recording delegate whose deliveries can be awaited.
class WaitingDelegate : public RecordingDelegate {
 public:
  using RecordingDelegate::RecordingDelegate;
  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
    RecordingDelegate::captureVideoFrame(frame);
    signal();
  }
  void captureAudioData(const std::shared_ptr<SampleData>& block) override {
    RecordingDelegate::captureAudioData(block);
    signal();
  }
  void deviceError(const std::shared_ptr<HXBaseDevice>& device) override {
    RecordingDelegate::deviceError(device);
    signal();
  }
  // True when `done` held within `timeout`.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(waitMutex_);
    return cv_.wait_for(lock, timeout, done);
  }

 private:
  void signal() {
    { std::lock_guard lock(waitMutex_); }
    cv_.notify_all();
  }
  std::mutex waitMutex_;
  std::condition_variable cv_;
};

// Records what a controller reports to its device.
class RecordingControllerDelegate : public HXDeviceControllerDelegateProtocol {
 public:
  void receiveVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(frame);
    }
    cv_.notify_all();
  }
  void receiveAudioData(const std::shared_ptr<SampleData>&) override {}
  void notifyControllerUpdate(int32_t kind, const std::string& message) override {
    {
      std::lock_guard lock(mutex_);
      updates_.emplace_back(kind, message);
    }
    cv_.notify_all();
  }
  std::vector<std::shared_ptr<HXVideoFrame>> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::pair<int32_t, std::string>> updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      lock.unlock();
      const bool ok = done();
      lock.lock();
      return ok;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<HXVideoFrame>> frames_;
  std::vector<std::pair<int32_t, std::string>> updates_;
};

inline std::shared_ptr<const HXCaptureDeviceFormat> videoFormat(int32_t width, int32_t height,
                                                                std::string name = "YUYV 4:2:2") {
  auto f = std::make_shared<HXCaptureDeviceFormat>();
  f->mediaType = HXCaptureDeviceFormat::MediaType::Video;
  f->formatNameExtension = std::move(name);
  f->width = width;
  f->height = height;
  return f;
}

inline std::shared_ptr<const HXCaptureDeviceFormat> audioFormat(double rate, int32_t bits, int32_t channels = 2) {
  auto f = std::make_shared<HXCaptureDeviceFormat>();
  f->mediaType = HXCaptureDeviceFormat::MediaType::Audio;
  AudioStreamBasicDescription d;
  d.sampleRate = rate;
  d.formatID = HXAudioDescription::kAudioFormatLinearPCM;
  d.formatFlags = HXAudioDescription::kAudioFormatFlagIsSignedInteger;
  d.bitsPerChannel = bits;
  d.channelsPerFrame = channels;
  d.bytesPerFrame = bits / 8 * channels;
  d.bytesPerPacket = d.bytesPerFrame;
  d.framesPerPacket = 1;
  f->streamDescription = d;
  f->channelLayoutName = channels == 1 ? "Mono" : "Stereo";
  return f;
}

// A capture device record; `input` "lavfi" with a filter graph makes a generated source.
inline std::shared_ptr<HXAVCaptureDevice> captureDevice(std::string id, std::string name,
                                                        HXAVCaptureDevice::MediaType type,
                                                        HXAVCaptureDevice::FormatList formats = {},
                                                        std::string input = "v4l2", std::string url = "") {
  HXAVCaptureDevice::Description d;
  d.uniqueID = std::move(id);
  d.localizedName = std::move(name);
  d.mediaType = type;
  d.inputFormatName = std::move(input);
  d.url = url.empty() ? d.uniqueID : std::move(url);
  d.paced = d.inputFormatName == "lavfi";
  d.formats = std::move(formats);
  d.activeFormatIndex = d.formats.empty() ? -1 : 0;
  return std::make_shared<HXAVCaptureDevice>(std::move(d));
}

// A frame-pacing clock whose waits pass at once, so generated frames come as fast as the
// test takes them; each wait also moves `master` (when given) on by the time it skipped,
// keeping the frames in step with the program. One worker waits on it at a time.
inline std::shared_ptr<ManualClock> framePacingClock(std::shared_ptr<HXManualClockSource> master = nullptr) {
  auto clock = std::make_shared<ManualClock>(ManualClock::Waits::Advance);
  if (master) {
    ManualClock* raw = clock.get();  // the hook lives in the clock: no owning capture
    auto last = std::make_shared<Clock::TimePoint>(clock->now());
    clock->onSleep = [raw, master, last](size_t) {
      const auto now = raw->now();
      master->advanceSeconds(std::chrono::duration<double>(now - *last).count());
      *last = now;
    };
  }
  return clock;
}
