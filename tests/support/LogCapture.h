// Collects the log lines written while it lives, for tests that check exact texts.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

// One captured log record; the message is copied into its own string so it stays readable after
// the record is gone.
struct CapturedLine {
  LogLevel level;
  std::string file;
  std::string function;
  int line;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    // The sink captures this, and each record is appended under the mutex.
    id_ = Log::addSink([this](const LogRecord& r) {
      std::lock_guard lock(mutex_);
      lines_.push_back({r.level, r.file, r.function, r.line, std::string(r.message)});
    });
  }
  // Removes the sink by the id addSink returned, as it points at this object.
  ~LogCapture() { Log::removeSink(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Answers a copy, taken under the lock.
  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.message);
    return out;
  }
  // Counts only whole-message matches: a line that merely contains `message` does not count.
  int count(const std::string& message) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const CapturedLine& l) { return l.message == message; }));
  }
  bool contains(const std::string& message) const { return count(message) > 0; }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  int id_ = 0;
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};
