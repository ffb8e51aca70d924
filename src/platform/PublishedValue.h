// A value one thread replaces whole and others read whole (a shared_ptr to an immutable
// list, a weak_ptr to a delegate): readers get a copy of the last value stored, never a
// half-written one. The lock is held only to copy or swap the value; the replaced value
// is destroyed after it is released. Any thread.
//
// In place of std::atomic<std::shared_ptr>: the standard library here releases that
// one's internal lock after a read with relaxed order, so a reader's copy and a later
// store are not ordered (ThreadSanitizer reports it, rightly).
#pragma once

#include <utility>

#include "platform/Mutex.h"

template <class T>
class PublishedValue {
 public:
  PublishedValue() = default;
  explicit PublishedValue(T value) : value_(std::move(value)) {}
  PublishedValue(const PublishedValue&) = delete;
  PublishedValue& operator=(const PublishedValue&) = delete;

  T load() const {
    MutexLock lock(mutex_);
    return value_;
  }
  void store(T value) { exchange(std::move(value)); }
  // Answers the value replaced.
  T exchange(T value) {
    {
      MutexLock lock(mutex_);
      std::swap(value_, value);
    }
    return value;
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
};
