// Where the device enumerator finds the operating system's cameras and microphones and
// hears of them coming and going. Implementations: HXLinuxCaptureDeviceProvider (V4L2,
// Pulse, udev); tests give recorded lists and fake events. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "capture/HXAVCaptureDevice.h"

class HXCaptureDeviceProvider {
 public:
  using DeviceList = std::vector<std::shared_ptr<HXAVCaptureDevice>>;
  // The device that came or went; null when it is not known.
  using Handler = std::function<void(std::shared_ptr<HXAVCaptureDevice>)>;

  virtual ~HXCaptureDeviceProvider() = default;
  virtual DeviceList devicesWithMediaType(HXAVCaptureDevice::MediaType type) = 0;
  // Hot plug; the handlers may run on any thread until stopMonitoring returns.
  virtual void startMonitoring(Handler connected, Handler disconnected) = 0;
  virtual void stopMonitoring() = 0;
};
