// Linked into the test programs of a ThreadSanitizer build only. std::timed_mutex's
// try_lock_for/try_lock_until call pthread_mutex_clocklock, which this toolchain's
// ThreadSanitizer does not intercept: it would miss those acquisitions and report every
// access they guard as a race. This definition takes precedence over the C library's
// and waits with pthread_mutex_timedlock, which it does intercept.
#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {

long long nanosOf(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

timespec timespecOf(long long ns) { return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)}; }

long long nowNanos(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return nanosOf(t);
}

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* abstime) {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, abstime);
  if (abstime->tv_nsec < 0 || abstime->tv_nsec >= 1000000000L) return EINVAL;
  const long long deadline = nanosOf(*abstime);
  while (true) {
    const long long left = deadline - nowNanos(clock);
    if (left <= 0) {
      const int rc = pthread_mutex_trylock(mutex);
      return rc == EBUSY ? ETIMEDOUT : rc;
    }
    // The wall clock may be set meanwhile: wait at most what is left, then look again.
    const timespec wall = timespecOf(nowNanos(CLOCK_REALTIME) + left);
    const int rc = pthread_mutex_timedlock(mutex, &wall);
    if (rc != ETIMEDOUT) return rc;
  }
}
