// Samples the application's memory use: every 5 s while working (for the main
// window's status text) and on demand for log lines. Any thread; the published text
// changes on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Mutex.h"

class HXMemUsage {
 public:
  static HXMemUsage& sharedManager();

  // Turn sampling on or off (on the main queue).
  void start();
  void stop();
  bool working() const { return working_.load(); }
  // An unchanged value is ignored; a change runs update().
  void setWorking(bool working);
  // While working: sample, publish and schedule the next run 5 s later.
  void update();

  // The last published text, e.g. "812MB (+3MB) Free: 1500MB".
  std::string formattedMemory() const;
  // Called on the main queue after each published text.
  void setFormattedMemoryHandler(std::function<void(const std::string&)> handler);

  // Resident size of this process in bytes (/proc/self/statm); 0 when unreadable.
  static uint64_t usedMemory();
  // Free physical memory in bytes (MemFree of /proc/meminfo); 0 when unreadable.
  static uint64_t freeMemory();
  // One sample; every caller moves the shared baseline.
  void captureMemUsage();
  // One sample formatted with `format` (fmt syntax, three floating values: used,
  // change and free memory in KiB).
  std::string captureMemUsageGetString(std::string_view format);
  // "Memory used %7.1f (%+5.0f), free %7.1f kb" of a fresh sample.
  static std::string captureMemUsageGetString();

  // The status text for used, change and free memory in MiB.
  static std::string formatMemoryText(float usedMiB, float changeMiB, float freeMiB);

  int64_t lastUsed() const { return lastUsed_.load(); }
  int64_t change() const { return change_.load(); }
  int64_t lastFree() const { return free_.load(); }

 private:
  HXMemUsage() = default;
  void publish(const std::string& text);

  std::atomic<bool> working_{false};
  // Shared sample values (bytes).
  std::atomic<int64_t> lastUsed_{0};
  std::atomic<int64_t> change_{0};
  std::atomic<int64_t> free_{0};

  mutable Mutex mutex_;
  std::string formattedMemory_ GUARDED_BY(mutex_);
  std::function<void(const std::string&)> handler_ GUARDED_BY(mutex_);
};
