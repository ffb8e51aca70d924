// The receiver of a device's frames and audio blocks: the mixer slot that selected the
// device (or a virtual device). Video arrives on the device's delivery thread under the
// device's lock, audio on the device's serial audio queue, reports on the reporting
// thread; implementations move UI work to the main queue themselves.
#pragma once

#include <memory>

class HXBaseDevice;
class HXVideoFrame;
class SampleData;

class HXCaptureDeviceDelegateProtocol {
 public:
  virtual ~HXCaptureDeviceDelegateProtocol() = default;
  // A delivered frame, re-stamped on the master clock with the device's crop settings.
  virtual void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) = 0;
  // A delivered block: 1024 samples at 48000 Hz, two non-interleaved float channels.
  virtual void captureAudioData(const std::shared_ptr<SampleData>& block) = 0;
  // The device is stopping.
  virtual void deviceStopping(const std::shared_ptr<HXBaseDevice>& device) = 0;
  // The device failed; its lastErrorText says why.
  virtual void deviceError(const std::shared_ptr<HXBaseDevice>& device) = 0;
  // The device changed its selected formats by itself.
  virtual void deviceUpdate(const std::shared_ptr<HXBaseDevice>& device) = 0;
  // True while the device restarts its capture for a format change, false when done.
  virtual void lockDevice(bool locked) = 0;
};
