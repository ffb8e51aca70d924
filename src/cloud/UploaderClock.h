// Time source and pause for the uploaders' retry, reconnect and poll waits, so that
// tests can step time instead of sleeping. Any thread.
#pragma once

#include <chrono>
#include <memory>

class UploaderClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~UploaderClock() = default;
  virtual TimePoint now() = 0;
  // Blocks the caller for `delay` (a test clock only advances its time).
  virtual void sleepFor(std::chrono::milliseconds delay) = 0;

  // The steady clock and real sleeps; shared by every uploader.
  static std::shared_ptr<UploaderClock> system();
};
