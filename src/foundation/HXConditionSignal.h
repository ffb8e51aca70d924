// The wake-up between a producer and a consumer thread: the producer signals after
// handing work over (through a SafeMutableArray, say), the consumer waits with a
// time-out and learns whether it was woken. Any thread. A signal given while nobody
// waits is kept until the next wait; several such signals count as one, since a woken
// consumer takes all the work there is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Mutex.h"

class HXConditionSignal {
 public:
  // The mixers' wait between passes.
  static constexpr std::chrono::milliseconds kMixerTimeout{500};
  // The streamer's wait on its packet queues.
  static constexpr std::chrono::seconds kPacketQueueTimeout{20};

  HXConditionSignal() = default;
  HXConditionSignal(const HXConditionSignal&) = delete;
  HXConditionSignal& operator=(const HXConditionSignal&) = delete;

  // Wakes one waiting consumer, or the next one to wait.
  void signal() {
    {
      MutexLock lock(mutex_);
      signalled_ = true;
    }
    wake_.notify_one();
  }

  // Waits until signalled or until `timeout` has passed. Answers true when woken by a
  // signal (which it consumes), false on time-out.
  template <class Rep, class Period>
  [[nodiscard]] bool waitFor(std::chrono::duration<Rep, Period> timeout) {
    UniqueLock lock(mutex_);
    if (!wake_.wait_for(lock, timeout, [this]() REQUIRES(mutex_) { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

  // Forgets a pending signal (a consumer that has just drained everything may call it).
  void reset() {
    MutexLock lock(mutex_);
    signalled_ = false;
  }

 private:
  Mutex mutex_;
  std::condition_variable_any wake_;
  bool signalled_ GUARDED_BY(mutex_) = false;
};
