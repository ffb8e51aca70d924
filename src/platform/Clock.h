// The engine's time source: a steady now(), and waits that another thread can cut
// short. Code takes a shared Clock, the system one by default; tests pass a manual one
// and step time by hand, so that time-outs and retry schedules run without real waiting.
// Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Blocks until `deadline` or until `stop` answers true; `stop` is asked at the start
  // and again after each wake(). Answers true when `stop` ended the wait.
  virtual bool waitUntil(TimePoint deadline, const std::function<bool()>& stop) = 0;
  // Makes every waiter ask its `stop` again; call after changing what `stop` reads.
  virtual void wake() = 0;

  bool waitFor(Duration duration, const std::function<bool()>& stop) { return waitUntil(now() + duration, stop); }
  // An uncancellable wait.
  void sleepFor(Duration duration) {
    waitUntil(now() + duration, [] { return false; });
  }

  // The steady clock and real waits; shared by everyone who was given no clock.
  static std::shared_ptr<Clock> system();
  // The steady clock and real waits, with waiters of its own: its wake() disturbs no
  // one else. For a thread that is woken often (once a frame, say).
  static std::shared_ptr<Clock> createSystem();
};
