/*
 * Supplies the real steady clock: every wait blocks on one condition variable that wake()
 * notifies. system() hands out one shared instance, while createSystem() makes a separate one on
 * each call.
 */
#include "platform/Clock.h"
#include "platform/Mutex.h"

#include <condition_variable>

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  bool waitUntil(TimePoint deadline, const std::function<bool()>& stop) override {
    UniqueLock lock(mutex_);
    // The predicate form of wait_until checks `stop` before blocking and returns its final answer.
    return changed_.wait_until(lock, deadline, stop);
  }
  void wake() override {
    // Taking the lock orders the caller's change before a waiter's next look at `stop`.
    { MutexLock lock(mutex_); }
    changed_.notify_all();
  }

 private:
  Mutex mutex_;
  std::condition_variable_any changed_;
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<Clock> Clock::createSystem() { return std::make_shared<SystemClock>(); }
