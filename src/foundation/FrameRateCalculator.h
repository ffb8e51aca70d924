// A named frame-rate meter over a sliding window, ticked once per frame by the loop
// that owns it. Not shared: one loop ticks it; `rate` may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

class FrameRateCalculator {
 public:
  using Seconds = std::chrono::duration<double>;
  using TimePoint = Clock::TimePoint;

  static constexpr Seconds kDefaultUpdateInterval{5.0};
  static constexpr Seconds kDefaultPeriod{10.0};

  // A null clock means Clock::system().
  explicit FrameRateCalculator(std::string name, std::shared_ptr<Clock> clock = nullptr);

  // Records one frame. Answers true when this tick recomputed the rate.
  bool tick();

  // Frames per second from the last update; 0 before the first.
  float rate() const { return rate_.load(std::memory_order_relaxed); }
  // Time since the first tick; 0 before it.
  Seconds runTime() const;

  const std::string& name() const { return name_; }
  Seconds updateInterval() const { return updateInterval_; }
  void setUpdateInterval(Seconds interval) { updateInterval_ = interval; }
  Seconds period() const { return period_; }
  void setPeriod(Seconds period) { period_ = period; }
  // Kept for callers that count captured frames themselves; the meter does not use it.
  int32_t frameCaptureCount() const { return frameCaptureCount_; }
  void setFrameCaptureCount(int32_t count) { frameCaptureCount_ = count; }

 private:
  std::string name_;
  std::atomic<float> rate_{0.0f};
  int32_t frameCaptureCount_ = 0;
  Seconds updateInterval_ = kDefaultUpdateInterval;
  Seconds period_ = kDefaultPeriod;
  // Tick times in seconds since the first tick.
  std::deque<float> frameCaptureQueue_;
  std::optional<TimePoint> frameCaptureTime_;
  TimePoint frameUpdateTime_{};
  std::shared_ptr<Clock> clock_;
};
