// What discoverers and the remote control bus call on the device registry to add and
// remove devices. Implementations queue the work and return; any thread.
#pragma once

#include <memory>

class HXBaseDevice;

class HXDeviceEnumeratorDelegate {
 public:
  virtual ~HXDeviceEnumeratorDelegate() = default;
  virtual void addDevice(std::shared_ptr<HXBaseDevice> device) = 0;
  virtual void addDiscoverableDevice(std::shared_ptr<HXBaseDevice> device) = 0;
  virtual void removeDevice(std::shared_ptr<HXBaseDevice> device, bool deleteFromCache) = 0;
};
