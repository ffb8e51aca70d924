/*
 * Runs a repeating tick: scheduledTimer builds the timer and starts a worker thread in run(),
 * which waits on the Clock for each deadline and posts the tick to the queue. invalidate() sets
 * the shared stopped flag and wakes the clock, and the destructor invalidates and then joins the
 * worker.
 */
#include "destinations/HXClockTimer.h"

#include "platform/DispatchQueue.h"

std::shared_ptr<HXClockTimer> HXClockTimer::scheduledTimer(std::shared_ptr<Clock> clock, Clock::Duration interval,
                                                           std::shared_ptr<DispatchQueue> queue,
                                                           std::function<void()> tick) {
  std::shared_ptr<HXClockTimer> timer(
      new HXClockTimer(std::move(clock), interval, std::move(queue), std::move(tick)));
  // The raw pointer is enough because the destructor joins the thread before the object goes away.
  timer->thread_ = std::thread([raw = timer.get()] { raw->run(); });
  return timer;
}

HXClockTimer::HXClockTimer(std::shared_ptr<Clock> clock, Clock::Duration interval,
                           std::shared_ptr<DispatchQueue> queue, std::function<void()> tick)
    : clock_(std::move(clock)), interval_(interval), queue_(std::move(queue)), tick_(std::move(tick)) {}

HXClockTimer::~HXClockTimer() {
  invalidate();
  if (thread_.joinable()) {
    // The worker only waits on the clock and posts; it never owns the last reference.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void HXClockTimer::invalidate() {
  stopped_->store(true);
  clock_->wake();
}

void HXClockTimer::run() {
  // Deadlines step from the first one, for example 1 s, 2 s and 3 s, so slow ticks do not shift
  // later ones.
  auto next = clock_->now() + interval_;
  while (!stopped_->load()) {
    // A true result means the wait ended because the timer was stopped.
    if (clock_->waitUntil(next, [this] { return stopped_->load(); })) break;
    queue_->async([stopped = stopped_, tick = tick_] {
      // Ticks queued before invalidate() are dropped when they run.
      if (!stopped->load()) tick();
    });
    next += interval_;
  }
}
