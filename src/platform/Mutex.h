// Mutexes and lock guards that Clang's thread-safety analysis understands: a field marked
// GUARDED_BY(mutex_) can only be touched while one of these guards holds mutex_, and a
// build with -Wthread-safety refuses code that does otherwise. Use them instead of the
// std:: types wherever a lock guards data. UniqueLock works with
// std::condition_variable_any; a wait predicate that reads guarded fields is declared
// REQUIRES(mutex_), since the analysis cannot see that the wait holds the lock.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/ThreadAnnotations.h"

// An annotated wrapper of one of the std:: mutex types. Any thread.
template <class Native>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() ACQUIRE() { native_.lock(); }
  void unlock() RELEASE() { native_.unlock(); }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) { return native_.try_lock(); }

  template <class Rep, class Period>
  [[nodiscard]] bool try_lock_for(std::chrono::duration<Rep, Period> timeout) TRY_ACQUIRE(true) {
    return native_.try_lock_for(timeout);
  }
  template <class Clock, class Duration>
  [[nodiscard]] bool try_lock_until(std::chrono::time_point<Clock, Duration> deadline) TRY_ACQUIRE(true) {
    return native_.try_lock_until(deadline);
  }

  // Tells the analysis the caller holds the lock (a callback that runs under it, say).
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  Native native_;
};

using Mutex = BasicMutex<std::mutex>;
// Only where a lock is re-entered by design; new code uses Mutex.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;
using TimedMutex = BasicMutex<std::timed_mutex>;
using RecursiveTimedMutex = BasicMutex<std::recursive_timed_mutex>;

// Holds a mutex for its scope. Not shared.
template <class M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a lock the caller has already taken.
  MutexLock(M& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  M& mutex_;
};

// A lock that may be released and taken again within its scope, and that a
// std::condition_variable_any waits with. Not shared.
template <class M>
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex), owns_(true) { mutex_.lock(); }
  // Starts without the lock; take it with lock() or one of the try_ calls.
  UniqueLock(M& mutex, std::defer_lock_t) EXCLUDES(mutex) : mutex_(mutex) {}
  ~UniqueLock() RELEASE() {
    if (owns_) mutex_.unlock();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    owns_ = true;
  }
  void unlock() RELEASE() {
    owns_ = false;
    mutex_.unlock();
  }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) { return owns_ = mutex_.try_lock(); }
  template <class Rep, class Period>
  [[nodiscard]] bool try_lock_for(std::chrono::duration<Rep, Period> timeout) TRY_ACQUIRE(true) {
    return owns_ = mutex_.try_lock_for(timeout);
  }
  template <class Clock, class Duration>
  [[nodiscard]] bool try_lock_until(std::chrono::time_point<Clock, Duration> deadline) TRY_ACQUIRE(true) {
    return owns_ = mutex_.try_lock_until(deadline);
  }
  [[nodiscard]] bool owns_lock() const { return owns_; }

 private:
  M& mutex_;
  bool owns_ = false;
};
