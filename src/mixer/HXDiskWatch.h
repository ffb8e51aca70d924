// The mixer thread's disk-space watch: a start-up check of free space and folder sizes
// that may propose the clean-up window, then a free-space check every 600 s (every
// 120 s while space is low) that warns the operator. Owner thread only (the mixer thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Clock;
class NotificationCenter;

class HXDiskWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr float kCriticalFreeSpace = 1073741824.0f;
  static constexpr float kLowFreeSpace = 10737418240.0f;
  static constexpr float kLargeFolder = 21474836480.0f;
  static constexpr std::chrono::seconds kCheckInterval{600};
  static constexpr std::chrono::seconds kWarningInterval{120};

  struct Environment {
    NotificationCenter* notificationCenter = nullptr;  // required
    const void* mixer = nullptr;                       // object of "SHOW_DISK_CLEANUP"
    std::function<float(const std::string&)> freeSpace;   // empty: HXDiskUtils
    std::function<float(const std::string&)> folderSize;  // empty: HXDiskUtils
    std::shared_ptr<Clock> clock;                         // null: Clock::system()
    // Stream event on the selected service (title, description, level).
    std::function<void(const std::string&, const std::string&, int32_t)> streamEvent;
    // Runs the clean-up request on the main queue; empty: inline.
    std::function<void(std::function<void()>)> onMain;
    std::string archivePath, replayPath, offlinePath, tmpPath;  // empty: HXUtils folders
  };

  explicit HXDiskWatch(Environment environment);
  // Once per pass of the mixer thread.
  void checkDiskSpace();
  void warnUserIfLowDiskSpace();
  std::optional<TimePoint> nextCheck() const { return nextCheck_; }

 private:
  void postCleanup();
  void resolvePaths();
  Environment env_;
  std::optional<TimePoint> nextCheck_;
};
