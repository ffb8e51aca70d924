// Keeps a hot loop from flooding the log: the first line of a burst is logged at once,
// the rest are collected and only the last ten are written when the collection grows
// past maxQueue lines or ages past maxAge. Not shared: one loop owns each instance.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

class HXLogQueue {
 public:
  using Seconds = std::chrono::duration<double>;
  using TimePoint = Clock::TimePoint;
  // Wall time for the times shown in a written block.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::size_t kDefaultMaxQueue = 1000;
  static constexpr Seconds kDefaultMaxAge{600.0};
  // Lines written per block by postLog.
  static constexpr int kLinesPerBlock = 10;

  // `clock` measures the age of a collection (null: Clock::system()); an empty wall
  // clock means the real system clock.
  explicit HXLogQueue(std::string name, std::shared_ptr<Clock> clock = nullptr, WallClock wallClock = {});

  // Adds a line; may log it at once or write the collection.
  void postLog(std::string line);
  // Writes the last `n` collected lines between a start and an end line, then flushes
  // the whole collection.
  void printLogQueue(int n);
  // Discards every collected line.
  void flush();

  std::size_t maxQueue() const { return maxQueue_; }
  void setMaxQueue(std::size_t maxQueue) { maxQueue_ = maxQueue; }
  Seconds maxAge() const { return maxAge_; }
  void setMaxAge(Seconds maxAge) { maxAge_ = maxAge; }
  const std::vector<std::string>& logQueue() const { return logQueue_; }
  // When the first line of the current (or last) collection arrived; empty before any.
  std::optional<TimePoint> startTime() const { return startTime_; }
  const std::string& queueName() const { return queueName_; }
  void setQueueName(std::string name) { queueName_ = std::move(name); }

  // "2026-12-16 19:20:01 +0000" (UTC).
  static std::string formatWallTime(std::chrono::system_clock::time_point t);

 private:
  std::string formatTime(TimePoint t) const;

  std::size_t maxQueue_ = kDefaultMaxQueue;
  Seconds maxAge_ = kDefaultMaxAge;
  std::vector<std::string> logQueue_;
  std::optional<TimePoint> startTime_;
  std::string queueName_;
  std::shared_ptr<Clock> clock_;
  WallClock wallClock_;
};
