#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/Mutex.h"

namespace {

// Whether another thread can take `mutex` right now (it gives it back at once).
template <class M>
bool freeElsewhere(M& mutex) {
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.try_lock()) return false;
           mutex.unlock();
           return true;
         }).get();
}

TEST(MutexTest, GuardsHoldAndReleaseTheirMutex) {
  Mutex mutex;
  {
    MutexLock lock(mutex);
    EXPECT_FALSE(freeElsewhere(mutex));
  }
  EXPECT_TRUE(freeElsewhere(mutex));

  UniqueLock lock(mutex);
  EXPECT_TRUE(lock.owns_lock());
  lock.unlock();
  EXPECT_FALSE(lock.owns_lock());
  EXPECT_TRUE(freeElsewhere(mutex));
  lock.lock();
  EXPECT_FALSE(freeElsewhere(mutex));
}

TEST(MutexTest, DeferredLockTakesOnlyAFreeMutex) {
  TimedMutex mutex;
  std::promise<void> held, release;
  auto holder = std::async(std::launch::async, [&] {
    MutexLock lock(mutex);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  {
    UniqueLock lock(mutex, std::defer_lock);
    EXPECT_FALSE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(1)));
    EXPECT_FALSE(lock.owns_lock());
  }  // not owned: nothing to release
  release.set_value();
  holder.get();
  UniqueLock lock(mutex, std::defer_lock);
  EXPECT_TRUE(lock.try_lock_for(std::chrono::hours(1)));
  EXPECT_TRUE(lock.owns_lock());
}

// The analysis does not know re-entrant locks; the nesting is the point here.
bool reentered(RecursiveMutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
  MutexLock outer(mutex);
  MutexLock inner(mutex);
  return !freeElsewhere(mutex);
}

TEST(MutexTest, RecursiveMutexIsReentered) {
  RecursiveMutex mutex;
  EXPECT_TRUE(reentered(mutex));
  EXPECT_TRUE(freeElsewhere(mutex));
}

}  // namespace
