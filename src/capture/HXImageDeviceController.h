// The frame generator of a still image or colour source: owns the decoded picture or
// the colour block, converts it to the program size when the source or the program
// height changes, and emits one time-stamped frame per frame period on a worker thread
// of its own to its delegate. Any thread; imageLock_ serialises source changes with the
// worker's cycles.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/HXColor.h"
#include "platform/Mutex.h"

class Clock;
class HXDeviceControllerDelegateProtocol;
class HXSettings;
class HXVideoFrame;

class HXImageDeviceController : public std::enable_shared_from_this<HXImageDeviceController> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Seconds = std::chrono::duration<double>;
  // Bytes of one converted output block: 1920 x 1080 x 4; larger programs get a block
  // of their own size.
  static constexpr int64_t kOutputBlockBytes = 8294400;

  struct Environment {
    std::shared_ptr<HXSettings> settings;        // HXSettings::sharedManager()
    std::shared_ptr<Clock> clock;                // frame pacing; Clock::system()
    std::optional<std::string> defaultImagePath; // "blackImage.png" in the resources
  };

  static std::shared_ptr<HXImageDeviceController> initWithImagePath(std::optional<std::string> path,
                                                                    Environment environment = {});
  static std::shared_ptr<HXImageDeviceController> initWithBackgroundColor(std::optional<HXColor> color,
                                                                          Environment environment = {});
  ~HXImageDeviceController();
  HXImageDeviceController(const HXImageDeviceController&) = delete;
  HXImageDeviceController& operator=(const HXImageDeviceController&) = delete;

  void setDelegate(std::weak_ptr<HXDeviceControllerDelegateProtocol> delegate);
  float frameRate() const;
  void setFrameRate(float rate);
  // Ticks of 1/60000 s: 60000 / min(frameRate, target frame rate).
  float frameDuration() const;
  std::string imagePath() const;
  // Read by the worker at its next cycle.
  void setImagePath(std::string path);
  std::optional<HXColor> backgroundColor() const;
  void setBackgroundColor(std::optional<HXColor> color);
  bool loadImage();

  bool startVideoCapture();
  void stopVideoCapture();
  bool startAudioCapture();
  void stopAudioCapture();
  // Seconds since the last capture start.
  double getClockSync() const;

 private:
  explicit HXImageDeviceController(Environment environment);
  void setup();
  void calculateFrameDuration();
  // The worker's state between cycles.
  struct WorkerState {
    int64_t ticks = 0;
    std::shared_ptr<HXVideoFrame> current;
    std::shared_ptr<HXVideoFrame> previous;
  };
  // The worker holds the controller only during a cycle, so dropping the last owner
  // ends it. One cycle: answers the time to sleep, or none when the worker must end.
  static void processThread(std::weak_ptr<HXImageDeviceController> weak, std::shared_ptr<std::atomic<bool>> cancelled);
  std::optional<Seconds> processCycle(WorkerState& state);
  void reportError(const std::string& message);
  void calculateFrameDurationLocked() REQUIRES(imageLock_);

  Environment env_;
  uint64_t settingsObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  mutable Mutex imageLock_;
  std::atomic<bool> imageNeedsLoading_{false};
  std::atomic<bool> refreshImage_{false};
  float frameRate_ GUARDED_BY(imageLock_) = 60.0f;
  float frameDuration_ GUARDED_BY(imageLock_) = 1000.0f;
  std::string imagePath_ GUARDED_BY(imageLock_);
  std::optional<HXColor> backgroundColor_ GUARDED_BY(imageLock_);
  bool hasColor_ GUARDED_BY(imageLock_) = false;
  std::shared_ptr<HXVideoFrame> cachedVideoFrame_ GUARDED_BY(imageLock_);
  std::weak_ptr<HXDeviceControllerDelegateProtocol> delegate_ GUARDED_BY(imageLock_);

  Mutex processMutex_;  // start and stop
  std::thread process_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::atomic<int64_t> clockSyncNs_{0};
};
