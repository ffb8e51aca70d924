// Turns captured sample buffers into frames for a device from the device's own frame
// pool. Called on the capturing thread; not shared beyond its device.
#pragma once

#include <memory>
#include <mutex>

#include "platform/Mutex.h"

class HXBaseDevice;
class HXLogQueue;
struct SampleBuffer;

class HXVirtualDeviceController {
 public:
  static constexpr int32_t kFrameSize = 0x460000;
  static constexpr int32_t kFrameCount = 60;

  explicit HXVirtualDeviceController(std::weak_ptr<HXBaseDevice> delegate);
  ~HXVirtualDeviceController();

  void captureOutput(const SampleBuffer& sample);
  // A fresh 60-frame pool for the device; true.
  bool startVideoCapture();
  void stopVideoCapture();
  bool startAudioCapture();
  void stopAudioCapture();

 private:
  std::weak_ptr<HXBaseDevice> delegate_;
  Mutex logMutex_;
  std::unique_ptr<HXLogQueue> deviceLogQueue_ GUARDED_BY(logMutex_);
};
