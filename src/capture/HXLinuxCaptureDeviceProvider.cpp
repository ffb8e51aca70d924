/*
 * Lists capture devices by media type: cameras come from V4L2 and are kept in cameras_ so a later
 * removal can hand the same object to the handler. Microphones come from a Pulse connection opened
 * lazily on first use. Monitoring stores the handlers, creates a udev monitor for the camera
 * subsystem whose events go to handleCameraEvent, and subscribes the Pulse list to the same
 * handlers.
 */
#include "capture/HXLinuxCaptureDeviceProvider.h"

#include "capture/HXPulseSourceList.h"
#include "capture/HXUdevMonitor.h"
#include "capture/HXV4L2DeviceList.h"

HXLinuxCaptureDeviceProvider::HXLinuxCaptureDeviceProvider() = default;

HXLinuxCaptureDeviceProvider::~HXLinuxCaptureDeviceProvider() { stopMonitoring(); }

HXPulseSourceList* HXLinuxCaptureDeviceProvider::pulse() {
  MutexLock lock(mutex_);
  // A failed connection leaves pulse_ null, so the next call tries again.
  if (!pulse_) pulse_ = HXPulseSourceList::connect();
  return pulse_.get();
}

HXCaptureDeviceProvider::DeviceList HXLinuxCaptureDeviceProvider::devicesWithMediaType(
    HXAVCaptureDevice::MediaType type) {
  switch (type) {
    case HXAVCaptureDevice::MediaType::Video: {
      // Enumerated outside mutex_; only the map update takes the lock.
      auto cameras = HXV4L2DeviceList::devices();
      MutexLock lock(mutex_);
      for (const auto& camera : cameras) cameras_[camera->uniqueID()] = camera;
      return cameras;
    }
    case HXAVCaptureDevice::MediaType::Audio:
      if (auto* list = pulse()) return list->devices();
      return {};
    case HXAVCaptureDevice::MediaType::Muxed:
      return {};
  }
  return {};
}

void HXLinuxCaptureDeviceProvider::handleCameraEvent(const std::string& action, const std::string& devnode) {
  Handler handler;
  std::shared_ptr<HXAVCaptureDevice> device;
  {
    // The handler and any known device are taken under the lock and used after it is released.
    MutexLock lock(mutex_);
    if (action == "add") {
      handler = connected_;
    } else if (action == "remove") {
      handler = disconnected_;
      if (auto it = cameras_.find(devnode); it != cameras_.end()) {
        device = it->second;
        cameras_.erase(it);
      }
    }
  }
  // A newly added camera is opened outside the lock from its device node.
  if (action == "add") device = HXV4L2DeviceList::device(devnode);
  if (handler) handler(device);
}

void HXLinuxCaptureDeviceProvider::startMonitoring(Handler connected, Handler disconnected) {
  {
    MutexLock lock(mutex_);
    connected_ = connected;
    disconnected_ = disconnected;
  }
  udev_ = HXUdevMonitor::create("video4linux", [this](const std::string& action, const std::string& node) {
    handleCameraEvent(action, node);
  });
  if (auto* list = pulse()) list->subscribe(std::move(connected), std::move(disconnected));
}

void HXLinuxCaptureDeviceProvider::stopMonitoring() {
  // The udev monitor is dropped before mutex_ is taken, because its callback takes mutex_ too.
  udev_.reset();
  MutexLock lock(mutex_);
  if (pulse_) pulse_->unsubscribe();
  connected_ = nullptr;
  disconnected_ = nullptr;
}
