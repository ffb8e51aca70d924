/*
 * Forwards capture control to a parent device and passes the parent's delegate callbacks on to
 * this device's own delegates. The parent pointer is read under mutex_ and copied out, so start
 * and stop calls on the parent run without the lock held.
 */
#include "capture/HXVirtualDevice.h"

std::shared_ptr<HXVirtualDevice> HXVirtualDevice::initWithName(std::string name, Environment environment) {
  // Built with new because the constructor is private; type and name are set before the pointer is
  // handed out.
  std::shared_ptr<HXVirtualDevice> self(new HXVirtualDevice(std::move(environment)));
  self->setType(kKindVirtual);
  self->setName(std::move(name));
  return self;
}

std::shared_ptr<HXBaseDevice> HXVirtualDevice::parentDevice() const {
  MutexLock lock(mutex_);
  return parentDevice_;
}

void HXVirtualDevice::setParentDevice(std::shared_ptr<HXBaseDevice> parent) {
  // Read before the move below empties parent; a null parent gives no video capability.
  const bool video = parent && parent->supportsVideoInput();
  {
    MutexLock lock(mutex_);
    parentDevice_ = std::move(parent);
  }
  setInputAvCapabilities(video ? kCapabilityVideo : 0);
  // Every format list and the input connections are cleared, so the device advertises at most the
  // bare video capability.
  setOutputAvCapabilities(0);
  setInputAudioFormats({});
  setInputVideoFormats({});
  setOutputAudioFormats({});
  setOutputVideoFormats({});
  setInputConnections({});
}

bool HXVirtualDevice::startVideoCapture() {
  auto parent = parentDevice();
  return parent ? parent->startVideoCapture() : false;
}

bool HXVirtualDevice::startAudioCapture() {
  auto parent = parentDevice();
  return parent ? parent->startAudioCapture() : false;
}

void HXVirtualDevice::stopVideoCapture() {
  if (auto parent = parentDevice()) parent->stopVideoCapture();
}

void HXVirtualDevice::stopAudioCapture() {
  if (auto parent = parentDevice()) parent->stopAudioCapture();
}

// With no delegate set the frame is dropped; each call reads the delegate again.
void HXVirtualDevice::captureVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (auto video = videoDelegate()) video->captureVideoFrame(frame);
}

void HXVirtualDevice::captureAudioData(const std::shared_ptr<SampleData>& block) {
  if (auto audio = audioDelegate()) audio->captureAudioData(block);
}

void HXVirtualDevice::deviceStopping(const std::shared_ptr<HXBaseDevice>& device) {
  if (auto video = videoDelegate()) video->deviceStopping(device);
  if (auto audio = audioDelegate()) audio->deviceStopping(device);
}

void HXVirtualDevice::deviceError(const std::shared_ptr<HXBaseDevice>& device) {
  if (auto video = videoDelegate()) video->deviceError(device);
  if (auto audio = audioDelegate()) audio->deviceError(device);
}

void HXVirtualDevice::deviceUpdate(const std::shared_ptr<HXBaseDevice>& device) {
  if (auto video = videoDelegate()) video->deviceUpdate(device);
  if (auto audio = audioDelegate()) audio->deviceUpdate(device);
}

void HXVirtualDevice::lockDevice(bool locked) {
  if (auto video = videoDelegate()) video->lockDevice(locked);
  if (auto audio = audioDelegate()) audio->lockDevice(locked);
}
