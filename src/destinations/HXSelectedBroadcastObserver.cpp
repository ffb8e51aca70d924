#include "destinations/HXSelectedBroadcastObserver.h"

#include <atomic>

#include "destinations/HXStreamingService.h"
#include "destinations/HXStreamingServiceManager.h"
#include "platform/Mutex.h"

// Shared with the handlers, which may still run on another thread while the observer goes.
struct HXSelectedBroadcastObserver::State {
  std::function<void()> changed;
  std::atomic<bool> stopped{false};
  Mutex mutex;  // one follow or tear-down at a time
  std::weak_ptr<HXStreamingService> service GUARDED_BY(mutex);
  HXPropertyObservers::Token serviceToken GUARDED_BY(mutex) = 0;

  void tell() const {
    if (!stopped.load()) changed();
  }
  // Stops observing the followed service, if any.
  void unfollow() REQUIRES(mutex) {
    if (const auto previous = service.lock(); previous && serviceToken)
      previous->removePropertyObserver(serviceToken);
    service.reset();
    serviceToken = 0;
  }
};

HXSelectedBroadcastObserver::HXSelectedBroadcastObserver(HXStreamingServiceManager& manager,
                                                         std::function<void()> changed)
    : manager_(manager), state_(std::make_shared<State>()) {
  state_->changed = std::move(changed);
  std::weak_ptr<State> weak = state_;
  HXStreamingServiceManager* registry = &manager;
  managerToken_ = manager.addPropertyObserver("streamingService", [weak, registry] {
    const auto state = weak.lock();
    if (!state || state->stopped.load()) return;
    follow(*registry, state);
    state->tell();
  });
  follow(manager, state_);
}

HXSelectedBroadcastObserver::~HXSelectedBroadcastObserver() {
  state_->stopped = true;
  manager_.removePropertyObserver(managerToken_);
  MutexLock lock(state_->mutex);
  state_->unfollow();
}

void HXSelectedBroadcastObserver::follow(HXStreamingServiceManager& manager, const std::shared_ptr<State>& state) {
  MutexLock lock(state->mutex);
  if (state->stopped.load()) return;
  state->unfollow();
  const auto service = manager.streamingService();
  if (!service) return;
  std::weak_ptr<State> weak = state;
  state->serviceToken = service->addPropertyObserver("selectedBroadcast", [weak] {
    if (const auto s = weak.lock()) s->tell();
  });
  state->service = service;
}
