// The tests' clock: time moves only when the test says so. In the blocking kind a wait
// holds its thread until the test steps past its deadline (or it is stopped, or the clock
// released); in the advancing kind a wait moves time to its deadline and returns at once.
// Every wait's length is recorded. Any thread. ManualClockDriver below steps one from a
// thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"

class ManualClock : public Clock {
 public:
  enum class Waits { Block, Advance };

  explicit ManualClock(Waits waits = Waits::Block) : waits_(waits) {}

  TimePoint now() override {
    std::lock_guard lock(mutex_);
    offset_ += stepPerReading_;
    return base_ + offset_;
  }

  bool waitUntil(TimePoint deadline, const std::function<bool()>& stop) override {
    std::unique_lock lock(mutex_);
    const Duration target = deadline - base_;
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(target - offset_, Duration::zero()));
    if (waits_ == Waits::Advance) {
      if (stop()) return true;
      recordLocked(length);
      offset_ = std::max(offset_, target);
      const auto hook = onSleep;
      const size_t count = sleeps_.size();
      lock.unlock();
      changed_.notify_all();
      if (hook) hook(count);
      return false;
    }
    recordLocked(length);
    const auto it = targets_.insert(target);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || offset_ >= target || stop(); });
    targets_.erase(it);
    return offset_ < target && stop();
  }

  void wake() override {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  // Moves time on; waits whose deadline has come return.
  void advance(Duration by) {
    {
      std::lock_guard lock(mutex_);
      offset_ += by;
    }
    changed_.notify_all();
  }
  // Each reading of now() moves time on by `step` first (a clock that is always later).
  void setStepPerReading(Duration step) {
    std::lock_guard lock(mutex_);
    stepPerReading_ = step;
  }
  // Waits (real time) until a thread is blocked in a wait; answers the length it asked
  // for, or nothing when nobody blocked within `timeout`.
  std::optional<std::chrono::milliseconds> waitBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return blockedLocked(); })) return std::nullopt;
    return lastRequest_;
  }
  // Once a thread is blocked, moves time to the earliest deadline of a waiter.
  bool advanceToNextWake(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return blockedLocked(); })) return false;
    offset_ = *targets_.begin();
    changed_.notify_all();
    return true;
  }
  // Time stepped since the clock was made.
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(offset_);
  }
  // Lets every waiter go and makes later waits return at once (test teardown).
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // The length of every wait so far, in order.
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }

  // Advancing kind: runs after each wait with the number of waits so far (set before use).
  std::function<void(size_t)> onSleep;

 private:
  void recordLocked(std::chrono::milliseconds length) {
    sleeps_.push_back(length);
    lastRequest_ = length;
  }
  bool blockedLocked() const { return !released_ && !targets_.empty() && *targets_.begin() > offset_; }

  const Waits waits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const TimePoint base_ = std::chrono::steady_clock::now();
  Duration offset_{0};
  Duration stepPerReading_{0};
  std::multiset<Duration> targets_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::chrono::milliseconds lastRequest_{0};
  bool released_ = false;
};

// Steps a manual clock from its own thread: whenever some thread waits on it and
// `allowed` holds, time moves to the earliest deadline. For code whose waits should
// pass at once while its real input and output go at their own pace; `allowed` holds
// time still until the real side has got somewhere (a connection, say).
class ManualClockDriver {
 public:
  explicit ManualClockDriver(std::shared_ptr<ManualClock> clock, std::function<bool()> allowed = {})
      : clock_(std::move(clock)), allowed_(std::move(allowed)), thread_([this] { run(); }) {}
  ~ManualClockDriver() {
    stop_ = true;
    thread_.join();
  }
  ManualClockDriver(const ManualClockDriver&) = delete;
  ManualClockDriver& operator=(const ManualClockDriver&) = delete;

 private:
  void run() {
    using std::chrono::milliseconds;
    while (!stop_) {
      if (!clock_->waitBlocked(milliseconds(5))) continue;
      if (allowed_ && !allowed_()) {
        std::this_thread::sleep_for(milliseconds(1));  // polling the real side
        continue;
      }
      clock_->advanceToNextWake(milliseconds(0));
    }
  }

  std::shared_ptr<ManualClock> clock_;
  std::function<bool()> allowed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
