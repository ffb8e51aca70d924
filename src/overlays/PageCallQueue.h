// Keeps the order of calls into a web page: calls made while the page is not ready
// (loading, reloading) wait here and run in order once it is. Owner thread: the thread
// of the page (the main thread); not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

class PageCallQueue {
 public:
  using Call = std::function<void()>;

  // A page that never loads must not hold calls without bound.
  static constexpr size_t kDefaultLimit = 512;

  explicit PageCallQueue(size_t limit = kDefaultLimit);

  // Runs the call now when the page is ready, else keeps it (dropping the oldest kept
  // call when the queue is full).
  void push(Call call);
  // Ready: runs the kept calls in order. Not ready: later calls wait.
  void setReady(bool ready);
  bool isReady() const { return ready_; }
  size_t pendingCount() const { return pending_.size(); }
  uint64_t droppedCount() const { return dropped_; }

  // Overflow rule: when full, the oldest call gives way to the newest.
  static bool dropsOldest(size_t pending, size_t limit) { return pending >= limit; }

 private:
  size_t limit_;
  bool ready_ = false;
  std::deque<Call> pending_;
  uint64_t dropped_ = 0;
};
