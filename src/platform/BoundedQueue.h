// The hand-off between two threads: a first-in first-out queue with a fixed capacity, a
// named overflow rule and a count of what that rule dropped or refused. Any thread.
// Consumers wait on it (popFor, waitForCount) instead of polling; a producer's push
// wakes them, also those waiting on the queue's wake clock. Every step holds the
// queue's lock for itself only, and elements dropped by the rule are released after the
// lock is left.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Clock.h"
#include "platform/ThreadAnnotations.h"
#include "platform/Mutex.h"

// What a full queue does with an arriving element.
enum class QueueOverflowRule {
  DropOldest,  // make room by discarding the oldest elements (the front)
  Refuse,      // keep the queue as it is and turn the new element away
};

constexpr const char* queueOverflowRuleName(QueueOverflowRule rule) {
  return rule == QueueOverflowRule::Refuse ? "refuse" : "drop oldest";
}

struct QueueOverflowDecision {
  bool accept = true;          // the new element goes in
  std::size_t dropOldest = 0;  // elements to discard from the front first
};

// The overflow rule as a pure function: what to do when one element arrives at a queue
// holding `count` elements whose bound is `maxCount` (0: unbounded).
constexpr QueueOverflowDecision decideQueueOverflow(QueueOverflowRule rule, std::size_t count,
                                                    std::size_t maxCount) {
  if (maxCount == 0 || count < maxCount) return {true, 0};
  if (rule == QueueOverflowRule::Refuse) return {false, 0};
  return {true, count - maxCount + 1};
}

template <typename T>
class BoundedQueue {
 public:
  // At most `capacity` elements (at least one) kept by `rule`.
  BoundedQueue(std::size_t capacity, QueueOverflowRule rule) : capacity_(std::max<std::size_t>(capacity, 1)), rule_(rule) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `value` under the overflow rule and wakes the waiting consumers. Answers
  // whether it went in: false when the rule refused it or the queue is closed (a closed
  // queue's refusals are not counted as drops).
  bool push(T value) {
    std::deque<T> dropped;  // released after the lock is left
    std::shared_ptr<Clock> clock;
    {
      MutexLock lock(mutex_);
      if (closed_) return false;
      const QueueOverflowDecision d = decideQueueOverflow(rule_, items_.size(), capacity_);
      const std::size_t drop = std::min(d.dropOldest, items_.size());
      for (std::size_t i = 0; i < drop; ++i) {
        dropped.push_back(std::move(items_.front()));
        items_.pop_front();
      }
      if (const uint64_t lost = drop + (d.accept ? 0 : 1))
        droppedCount_.fetch_add(lost, std::memory_order_relaxed);
      if (!d.accept) return false;
      items_.push_back(std::move(value));
      clock = wakeClock_;
    }
    wakeAll(clock);
    return true;
  }

  // The oldest element, taken out; nothing when empty. Never waits.
  std::optional<T> tryPop() {
    MutexLock lock(mutex_);
    return popLocked();
  }

  // The oldest element, waiting up to `timeout` for one. Nothing when the time passed,
  // when the queue is closed and empty, or when `stop()` answers true (checked under the
  // queue's lock; whoever makes it true calls interrupt() afterwards).
  template <class Rep, class Period, class Stop>
  std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout, Stop stop) {
    UniqueLock lock(mutex_);
    wake_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return !items_.empty() || closed_ || stop(); });
    if (stop()) return std::nullopt;
    return popLocked();
  }
  template <class Rep, class Period>
  std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout) {
    return popFor(timeout, [] { return false; });
  }

  // The oldest element, waiting as long as it takes; nothing once the queue is closed
  // and empty. What is queued at the close is still handed out first.
  std::optional<T> pop() {
    UniqueLock lock(mutex_);
    wake_.wait(lock, [&]() REQUIRES(mutex_) { return !items_.empty() || closed_; });
    return popLocked();
  }

  // Waits until at least `count` elements are queued, the queue is closed, `stop()`
  // answers true or `timeout` passed; answers the number queued then.
  template <class Rep, class Period, class Stop>
  std::size_t waitForCount(std::size_t count, std::chrono::duration<Rep, Period> timeout, Stop stop) {
    UniqueLock lock(mutex_);
    wake_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return items_.size() >= count || closed_ || stop(); });
    return items_.size();
  }

  // The same wait with its time limit on `clock` (which a test can step): that clock
  // must be the queue's wake clock, so that a push, close or interrupt wakes the wait.
  template <class Stop>
  std::size_t waitForCount(std::size_t count, Clock& clock, Clock::Duration timeout, Stop stop) {
    clock.waitFor(timeout, [&] {
      MutexLock lock(mutex_);
      return items_.size() >= count || closed_ || stop();
    });
    return this->count();
  }

  // Waiters on `clock` are woken with those on the queue from now on (null: none).
  void setWakeClock(std::shared_ptr<Clock> clock) {
    MutexLock lock(mutex_);
    wakeClock_ = std::move(clock);
  }

  // Wakes every waiter to re-check its stop condition.
  void interrupt() {
    std::shared_ptr<Clock> clock;
    {
      MutexLock lock(mutex_);
      clock = wakeClock_;
    }
    wakeAll(clock);
  }

  // Ends intake: later pushes are turned away, waiters wake; what is queued can still be
  // taken out.
  void close() {
    std::shared_ptr<Clock> clock;
    {
      MutexLock lock(mutex_);
      closed_ = true;
      clock = wakeClock_;
    }
    wakeAll(clock);
  }

  // Empties the queue (not counted as drops); answers how many elements went.
  std::size_t clear() {
    std::deque<T> removed;
    MutexLock lock(mutex_);
    removed.swap(items_);
    return removed.size();
  }

  // A copy of the element at `index` (0: the oldest), nothing past the end.
  std::optional<T> peek(std::size_t index = 0) const {
    MutexLock lock(mutex_);
    if (index >= items_.size()) return std::nullopt;
    return items_[index];
  }

  // A copy of the newest element, nothing when empty.
  std::optional<T> peekLast() const {
    MutexLock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }

  std::size_t count() const {
    MutexLock lock(mutex_);
    return items_.size();
  }
  bool closed() const {
    MutexLock lock(mutex_);
    return closed_;
  }
  std::size_t capacity() const { return capacity_; }
  QueueOverflowRule overflowRule() const { return rule_; }
  // Elements dropped or refused by the overflow rule since creation.
  uint64_t droppedCount() const { return droppedCount_.load(std::memory_order_relaxed); }

 private:
  void wakeAll(const std::shared_ptr<Clock>& clock) {
    wake_.notify_all();
    if (clock) clock->wake();
  }
  std::optional<T> popLocked() REQUIRES(mutex_) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> front(std::move(items_.front()));
    items_.pop_front();
    return front;
  }

  const std::size_t capacity_;
  const QueueOverflowRule rule_;
  mutable Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<T> items_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<Clock> wakeClock_ GUARDED_BY(mutex_);
  std::atomic<uint64_t> droppedCount_{0};
};
