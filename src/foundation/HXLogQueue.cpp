/*
 * Rate-limits repeated log lines. The first line of a collection is logged at once with its queue
 * name, and later lines are stored. When a line arrives and the collection has aged past maxAge or
 * grown past maxQueue, printLogQueue() writes the last ten between start and end markers and
 * clears it. A monotonic clock measures age, while a wall clock labels the block.
 */
#include "foundation/HXLogQueue.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/Log.h"

HXLogQueue::HXLogQueue(std::string name, std::shared_ptr<Clock> clock, WallClock wallClock)
    : queueName_(std::move(name)),
      clock_(clock ? std::move(clock) : Clock::system()),
      wallClock_(std::move(wallClock)) {
  // With no wall clock given, the real system clock is used.
  if (!wallClock_) wallClock_ = [] { return std::chrono::system_clock::now(); };
}

void HXLogQueue::postLog(std::string line) {
  // A maxQueue of 1 turns collection off, and every line is logged directly.
  if (maxQueue_ == 1) {
    HXLogInfo("{}", line);
    return;
  }
  const TimePoint now = clock_->now();
  if (logQueue_.empty()) {
    startTime_ = now;
    HXLogInfo("Start Log: [{}]: {}", queueName_, line);
  }
  logQueue_.push_back(std::move(line));
  // The age is only looked at when a line arrives: a quiet collection waits for the next.
  if (now - *startTime_ > maxAge_ || logQueue_.size() > maxQueue_) printLogQueue(kLinesPerBlock);
}

void HXLogQueue::printLogQueue(int n) {
  const std::size_t count = logQueue_.size();
  HXLogInfo("Start of [{}] log message queue: {}", queueName_,
            startTime_ ? formatTime(*startTime_) : std::string("(none)"));
  HXLogInfo("[{}] of [{}] messages\n\n", n, count);
  // A non-positive n writes no lines but still clears the collection. For example, n 10 with 4
  // stored writes all 4.
  const std::size_t shown = n > 0 ? std::min(static_cast<std::size_t>(n), count) : 0;
  for (std::size_t i = count - shown; i < count; ++i) HXLogInfo("{}", logQueue_[i]);
  HXLogInfo("\nEnd of [{}] log message queue: {}\n\n", queueName_, formatWallTime(wallClock_()));
  flush();
}

void HXLogQueue::flush() { logQueue_.clear(); }

// Maps a monotonic instant to wall time by subtracting its age from the current wall time.
std::string HXLogQueue::formatTime(TimePoint t) const {
  const auto age = std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now() - t);
  return formatWallTime(wallClock_() - age);
}

// Seconds are floored, then formatted in UTC; 32 bytes hold the 25-character text.
std::string HXLogQueue::formatWallTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  const std::size_t len = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return std::string(text, len);
}
