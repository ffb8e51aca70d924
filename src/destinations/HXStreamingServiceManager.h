// The registry of streaming destinations, reduced to what the stream session and the
// device registry need so far: the currently selected service and the streaming
// status. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "destinations/HXStreamingService.h"
#include "platform/ThreadAnnotations.h"

class HXStreamingServiceManager {
 public:
  static HXStreamingServiceManager& sharedManager() {
    static HXStreamingServiceManager manager;
    return manager;
  }

  std::shared_ptr<HXStreamingService> streamingService() const {
    std::lock_guard lock(mutex_);
    return streamingService_;
  }
  void setStreamingService(std::shared_ptr<HXStreamingService> service) {
    std::lock_guard lock(mutex_);
    streamingService_ = std::move(service);
  }
  // The program-wide streaming status (0 initialise ... 11 error).
  int32_t streamingStatus() const { return streamingStatus_.load(); }
  void setStreamingStatus(int32_t status) { streamingStatus_.store(status); }
  // Starting (4) to stopping (10).
  bool streamStateActive() const { return streamingStatus() >= 4 && streamingStatus() <= 10; }

 private:
  HXStreamingServiceManager() = default;
  mutable std::mutex mutex_;
  std::shared_ptr<HXStreamingService> streamingService_ GUARDED_BY(mutex_);
  std::atomic<int32_t> streamingStatus_{0};
};
