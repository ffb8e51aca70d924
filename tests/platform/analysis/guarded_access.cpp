// Compiled, not run: the build's thread-safety analysis must accept the locked accesses
// and, with STREVIO_UNLOCKED defined, refuse the unlocked one.
#include <condition_variable>

#include "platform/Mutex.h"

class Counter {
 public:
  void add() {
    MutexLock lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void waitForOne() {
    UniqueLock lock(mutex_);
    changed_.wait(lock, [this]() REQUIRES(mutex_) { return count_ > 0; });
    --count_;
  }
  bool tryAdd() {
    UniqueLock lock(mutex_, std::defer_lock);
    if (!lock.try_lock()) return false;
    ++count_;
    return true;
  }
#ifdef STREVIO_UNLOCKED
  int peek() const { return count_; }
#endif

 private:
  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  int count_ GUARDED_BY(mutex_) = 0;
};

int main() {
  Counter c;
  c.add();
  c.waitForOne();
  return c.tryAdd() ? 0 : 1;
}
