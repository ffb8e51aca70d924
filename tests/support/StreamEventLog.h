// Every stream event a test double received, readable from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct StreamEvent {
  std::string title;
  std::string description;
  uint32_t level;
};

class StreamEventLog {
 public:
  void add(const std::string& title, const std::string& description, uint32_t level) {
    std::lock_guard lock(mutex_);
    events_.push_back({title, description, level});
  }
  std::vector<StreamEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // How many events carried `title`.
  int count(const std::string& title) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(), [&](const StreamEvent& e) { return e.title == title; }));
  }

 private:
  std::mutex mutex_;
  std::vector<StreamEvent> events_;
};
