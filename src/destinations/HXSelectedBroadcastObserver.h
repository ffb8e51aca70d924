// Tells its handler whenever the registry's current streaming service changes or that
// service's selected broadcast does, following the current service across changes.
// The handler runs on the thread of the change; none starts after destruction. The
// registry must outlive the observer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class HXStreamingServiceManager;

class HXSelectedBroadcastObserver {
 public:
  HXSelectedBroadcastObserver(HXStreamingServiceManager& manager, std::function<void()> changed);
  ~HXSelectedBroadcastObserver();
  HXSelectedBroadcastObserver(const HXSelectedBroadcastObserver&) = delete;
  HXSelectedBroadcastObserver& operator=(const HXSelectedBroadcastObserver&) = delete;

 private:
  struct State;
  // Moves the broadcast observation to the registry's current service.
  static void follow(HXStreamingServiceManager& manager, const std::shared_ptr<State>& state);

  HXStreamingServiceManager& manager_;
  std::shared_ptr<State> state_;
  uint64_t managerToken_ = 0;
};
