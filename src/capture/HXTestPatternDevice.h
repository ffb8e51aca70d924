// A generated video-only source: colour bars, a grey ramp and a checker band, each band
// moving from frame to frame, drawn at the program size and rate on a worker thread of
// its own. It stands in for a camera where none is attached (benchmarks, checks of the
// whole program path); unlike a still image it gives the encoders moving pictures and may
// serve as a picture-in-picture source. Any thread; start and stop serialise on
// processMutex_, and the worker is joined before the device goes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/HXBaseDevice.h"
#include "platform/Mutex.h"

class Clock;

class HXTestPatternDevice : public HXBaseDevice {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Seconds = std::chrono::duration<double>;
  // The picture repeats after this many frames.
  static constexpr int64_t kPeriodFrames = 60;

  struct Options {
    HXBaseDevice::Environment base;
    std::shared_ptr<Clock> clock;  // frame pacing; Clock::system()
  };

  static std::shared_ptr<HXTestPatternDevice> initWithName(std::string name, Options options = {});
  ~HXTestPatternDevice() override;

  // Draws picture `frameIndex` of the pattern as opaque 32-bit BGRA (bytes B, G, R, A),
  // the compositor's own format, into `bgra`: `height` rows of `bytesPerRow` bytes; the
  // row padding is left alone. Pure.
  static void renderPattern(int64_t frameIndex, int32_t width, int32_t height, int32_t bytesPerRow, uint8_t* bgra);

  std::string className() const override { return "HXTestPatternDevice"; }
  nlohmann::json generateSettingsDictionary() override;
  bool loadSettingsDictionary(const nlohmann::json& settings) override;

  bool startVideoCapture() override;
  void stopVideoCapture() override;
  // Video only: false.
  bool startAudioCapture() override;
  void stopAudioCapture() override;
  // Pictures made since the last start.
  int64_t framesGenerated() const { return framesGenerated_.load(); }

 private:
  explicit HXTestPatternDevice(Options options);
  // The worker owns no reference: the destructor stops and joins it first. After a
  // cycle it touches nothing of the device once cancelled, since a delegate may drop the
  // last owner while a frame is delivered.
  static void processThread(HXTestPatternDevice* self, std::shared_ptr<std::atomic<bool>> cancelled,
                            std::shared_ptr<Clock> clock, TimePoint start);
  // One frame out; answers the time to sleep until the next one is due (worked out
  // before the delivery, which is the cycle's last use of the device).
  Seconds processCycle(TimePoint start);
  void stopWorker();

  std::shared_ptr<Clock> clock_;
  std::atomic<int64_t> framesGenerated_{0};

  Mutex processMutex_;  // start and stop
  std::thread process_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};
