/*
 * Fills frames from a device's frame pool with captured sample buffers and hands the valid ones to
 * the device; starting replaces the pool, and stopping only caps its queue. The device is held
 * weakly, and each video call does nothing, or returns false, once it is gone.
 */
#include "capture/HXVirtualDeviceController.h"

#include "capture/HXBaseDevice.h"
#include "foundation/FrameBuffer.h"
#include "foundation/HXLogQueue.h"
#include "foundation/HXVideoFrame.h"
#include "platform/Log.h"
#include "platform/SampleBuffer.h"

HXVirtualDeviceController::HXVirtualDeviceController(std::weak_ptr<HXBaseDevice> delegate)
    : delegate_(std::move(delegate)) {
  HXLogInfo("Initializing virtual device");
  auto device = delegate_.lock();
  deviceLogQueue_ = std::make_unique<HXLogQueue>(device ? device->name() : std::string());
  deviceLogQueue_->setMaxAge(HXLogQueue::Seconds(60.0));
}

HXVirtualDeviceController::~HXVirtualDeviceController() = default;

void HXVirtualDeviceController::captureOutput(const SampleBuffer& sample) {
  auto device = delegate_.lock();
  if (!device) return;
  auto frame = std::make_shared<HXVideoFrame>(device->videoFrameBuffer());
  bool filled = false;
  // Without a video delegate nothing is cloned and the frame counts as failed, so it is logged
  // instead of delivered.
  if (device->videoDelegate()) filled = frame->cloneSampleBuffer(sample) && frame->isValid();
  if (filled) {
    device->receiveVideoFrame(frame);
  } else {
    MutexLock lock(logMutex_);
    deviceLogQueue_->postLog("Failed to capture video frame");
  }
}

bool HXVirtualDeviceController::startVideoCapture() {
  auto device = delegate_.lock();
  if (!device) return false;
  // Frames of the previous pool are released before the device gets a new pool of kFrameCount
  // buffers of kFrameSize each.
  if (auto pool = device->videoFrameBuffer()) pool->releaseAllFrames();
  device->setVideoFrameBuffer(FrameBuffer::create(device->name(), kFrameSize, kFrameCount));
  return true;
}

void HXVirtualDeviceController::stopVideoCapture() {
  auto device = delegate_.lock();
  if (!device) return;
  if (auto pool = device->videoFrameBuffer()) pool->setMaxQueueLength(0);
}

bool HXVirtualDeviceController::startAudioCapture() {
  HXLogError("{} not implemented for this class: {}", __func__, "HXVirtualDeviceController");
  return false;
}

void HXVirtualDeviceController::stopAudioCapture() {
  HXLogError("{} not implemented for this class: {}", __func__, "HXVirtualDeviceController");
}
