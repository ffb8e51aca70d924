// The machine's cameras (V4L2, hot plug from udev) and microphones (Pulse sources,
// hot plug from the sound server's subscription). Linux has no muxed capture devices.
// Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "capture/HXCaptureDeviceProvider.h"
#include "platform/Mutex.h"

class HXPulseSourceList;
class HXUdevMonitor;

class HXLinuxCaptureDeviceProvider : public HXCaptureDeviceProvider {
 public:
  HXLinuxCaptureDeviceProvider();
  ~HXLinuxCaptureDeviceProvider() override;

  DeviceList devicesWithMediaType(HXAVCaptureDevice::MediaType type) override;
  void startMonitoring(Handler connected, Handler disconnected) override;
  void stopMonitoring() override;

  // A udev event of the camera subsystem (from the monitor; tests call it directly).
  void handleCameraEvent(const std::string& action, const std::string& devnode);

 private:
  HXPulseSourceList* pulse();

  Mutex mutex_;
  std::unique_ptr<HXPulseSourceList> pulse_ GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<HXAVCaptureDevice>> cameras_ GUARDED_BY(mutex_);  // by node
  Handler connected_ GUARDED_BY(mutex_);
  Handler disconnected_ GUARDED_BY(mutex_);
  std::unique_ptr<HXUdevMonitor> udev_;  // owner thread
};
