// The registry of streaming destinations, reduced to what the stream session needs so
// far: the currently selected service. Any thread.
#pragma once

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

 private:
  HXStreamingServiceManager() = default;
  mutable std::mutex mutex_;
  std::shared_ptr<HXStreamingService> streamingService_ GUARDED_BY(mutex_);
};
