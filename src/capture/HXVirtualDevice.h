// A device without hardware of its own: it stands in front of a parent device as that
// parent's capture delegate and passes everything on to its own video and audio
// delegates. Any thread: the delegate operations run on the parent's delivering thread
// and add no locking of their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture/HXBaseDevice.h"
#include "capture/HXCaptureDeviceDelegateProtocol.h"
#include "platform/Mutex.h"

class HXVirtualDevice : public HXBaseDevice, public HXCaptureDeviceDelegateProtocol {
 public:
  static std::shared_ptr<HXVirtualDevice> initWithName(std::string name, Environment environment = {});

  std::string className() const override { return "HXVirtualDevice"; }
  std::shared_ptr<HXBaseDevice> parentDevice() const;
  // Takes the parent's video input capability; does not register with the parent (make
  // this device the parent's delegates to receive anything).
  void setParentDevice(std::shared_ptr<HXBaseDevice> parent);

  // The parent's capture; false without a parent.
  bool startVideoCapture() override;
  bool startAudioCapture() override;
  void stopVideoCapture() override;
  void stopAudioCapture() override;

  // HXCaptureDeviceDelegateProtocol: passed on unchanged, video delegate first.
  void captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) override;
  void captureAudioData(const std::shared_ptr<SampleData>& block) override;
  void deviceStopping(const std::shared_ptr<HXBaseDevice>& device) override;
  void deviceError(const std::shared_ptr<HXBaseDevice>& device) override;
  void deviceUpdate(const std::shared_ptr<HXBaseDevice>& device) override;
  void lockDevice(bool locked) override;

 private:
  explicit HXVirtualDevice(Environment environment) : HXBaseDevice(std::move(environment)) {}

  mutable Mutex mutex_;
  std::shared_ptr<HXBaseDevice> parentDevice_ GUARDED_BY(mutex_);
};
