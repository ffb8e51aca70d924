// A repeating timer on a Clock: a worker thread waits one interval at a time and hands
// each tick to a queue (the main queue for the countdowns), so that tests step it with a
// manual clock. Any thread; invalidate() may be called from a tick, and no tick runs
// after it returns on the tick's queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Clock.h"

class DispatchQueue;

class HXClockTimer {
 public:
  static std::shared_ptr<HXClockTimer> scheduledTimer(std::shared_ptr<Clock> clock, Clock::Duration interval,
                                                      std::shared_ptr<DispatchQueue> queue,
                                                      std::function<void()> tick);
  ~HXClockTimer();
  HXClockTimer(const HXClockTimer&) = delete;
  HXClockTimer& operator=(const HXClockTimer&) = delete;

  void invalidate();
  bool isValid() const { return !stopped_->load(); }

 private:
  HXClockTimer(std::shared_ptr<Clock> clock, Clock::Duration interval, std::shared_ptr<DispatchQueue> queue,
               std::function<void()> tick);
  void run();

  const std::shared_ptr<Clock> clock_;
  const Clock::Duration interval_;
  const std::shared_ptr<DispatchQueue> queue_;
  const std::function<void()> tick_;
  // Shared with the queued ticks, which check it before they run.
  const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};
