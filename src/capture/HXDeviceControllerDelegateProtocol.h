// What a device's controller (capture session, decoder, card callback, remote bus)
// calls on its device. Implementations are callable from the controller's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HXVideoFrame;
class SampleData;

class HXDeviceControllerDelegateProtocol {
 public:
  // Kinds of notifyControllerUpdate.
  static constexpr int32_t kUpdateStopping = 1;
  static constexpr int32_t kUpdateLog = 3;
  static constexpr int32_t kUpdateStatus = 4;
  static constexpr int32_t kUpdateError = -1;

  virtual ~HXDeviceControllerDelegateProtocol() = default;
  // A captured frame.
  virtual void receiveVideoFrame(const std::shared_ptr<HXVideoFrame>& frame) = 0;
  // A captured audio block.
  virtual void receiveAudioData(const std::shared_ptr<SampleData>& block) = 0;
  // Stopping, a log line, a status text or an error; other kinds are ignored.
  virtual void notifyControllerUpdate(int32_t kind, const std::string& message) = 0;
};
