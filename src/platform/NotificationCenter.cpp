/*
 * Keeps a registry of observers and delivers each posted notification to the observers whose name
 * and object filters match. Every change copies the observer list, edits the copy and swaps it in
 * under the mutex. A post therefore copies only the list pointer under the lock and runs handlers
 * afterwards with no lock held. An observer with a queue gets a copy of the notification through
 * that queue. Removal clears the observer's active flag, which deliver checks, so snapshotted or
 * queued deliveries are skipped after it.
 */
#include "platform/NotificationCenter.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Mutex.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

Notification::Notification(std::string name, std::shared_ptr<void> object,
                           std::shared_ptr<const nlohmann::json> userInfo)
    : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}

const nlohmann::json& Notification::userInfo() const {
  // Allocated once and never freed, so the reference returned for a notification without userInfo
  // stays valid for the rest of the process.
  static const auto* empty = new nlohmann::json(nlohmann::json::object());
  return userInfo_ ? *userInfo_ : *empty;
}

namespace {

struct Observer {
  NotificationCenter::ObserverToken token;
  std::string name;
  // Compared by address only; the observer does not keep this object alive.
  const void* object;
  NotificationCenter::Handler handler;
  std::shared_ptr<DispatchQueue> queue;
  // Cleared by removeObserver; checked right before each delivery starts.
  std::atomic<bool> active{true};

  bool matches(const Notification& n) const {
    // An observer with an empty handler never matches; an empty name or a null object matches
    // every name or poster.
    return handler && (name.empty() || name == n.name()) && (!object || object == n.object().get());
  }
};

using ObserverList = std::vector<std::shared_ptr<Observer>>;

// One observer's failure neither reaches the poster nor stops the other observers.
void deliver(const Observer& observer, const Notification& notification) {
  // Snapshots and queued deliveries made before removal still reach this point, so this check is
  // what stops them once removeObserver has run.
  if (!observer.active) return;
  try {
    observer.handler(notification);
  } catch (const std::exception& e) {
    HXLogError("NotificationCenter: observer of '{}' threw: {}", notification.name(), e.what());
  } catch (...) {
    HXLogError("NotificationCenter: observer of '{}' threw a non-standard exception", notification.name());
  }
}

Notification named(std::string_view name, std::shared_ptr<void> object) {
  return Notification(std::string(name), std::move(object), nullptr);
}

Notification named(std::string_view name, std::shared_ptr<void> object, nlohmann::json userInfo) {
  return Notification(std::string(name), std::move(object), std::make_shared<const nlohmann::json>(std::move(userInfo)));
}

}  // namespace

// Observers live in an immutable list replaced on every change, so that a post only
// copies one pointer under the lock and calls handlers with no lock held.
struct NotificationCenter::Impl {
  Mutex mutex;
  std::shared_ptr<const ObserverList> observers GUARDED_BY(mutex) = std::make_shared<ObserverList>();
  // Starts at 1 so that a token of 0 can mean no observation; tokens are handed out in increasing
  // order.
  ObserverToken nextToken GUARDED_BY(mutex) = 1;

  void removeObserver(ObserverToken token);
  void post(const Notification& notification);
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: threads may still post while the process exits.
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, const void* object,
                                                                  Handler handler,
                                                                  std::shared_ptr<DispatchQueue> queue) {
  auto observer = std::make_shared<Observer>();
  observer->name = std::move(name);
  observer->object = object;
  observer->handler = std::move(handler);
  observer->queue = std::move(queue);
  MutexLock lock(impl_->mutex);
  // The token and the append happen under the same lock, so list order equals token order, which
  // the binary search in removeObserver relies on.
  const ObserverToken token = impl_->nextToken++;
  observer->token = token;
  // Copies the current list instead of editing it, because posts may still be iterating the old
  // one outside the lock.
  auto list = std::make_shared<ObserverList>(*impl_->observers);
  list->push_back(std::move(observer));
  impl_->observers = std::move(list);
  return token;
}

void NotificationCenter::removeObserver(ObserverToken token) { impl_->removeObserver(token); }

void NotificationCenter::Impl::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> removed;
  {
    MutexLock lock(mutex);
    const auto& current = *observers;
    // Tokens grow, and the list keeps registration order.
    auto it = std::lower_bound(current.begin(), current.end(), token,
                               [](const std::shared_ptr<Observer>& o, ObserverToken t) { return o->token < t; });
    if (it == current.end() || (*it)->token != token) return;
    removed = *it;
    // Cleared before the new list is published, so a post still holding the old snapshot skips
    // this observer from now on.
    removed->active = false;
    auto list = std::make_shared<ObserverList>();
    list->reserve(current.size() - 1);
    for (const auto& o : current)
      if (o != removed) list->push_back(o);
    observers = std::move(list);
  }
  // `removed` (and the handler's captures) may be released here, outside the lock.
}

void NotificationCenter::post(std::string_view name, std::shared_ptr<void> object) {
  post(named(name, std::move(object)));
}

void NotificationCenter::post(std::string_view name, std::shared_ptr<void> object, nlohmann::json userInfo) {
  post(named(name, std::move(object), std::move(userInfo)));
}

void NotificationCenter::post(const Notification& notification) { impl_->post(notification); }

void NotificationCenter::Impl::post(const Notification& notification) {
  std::shared_ptr<const ObserverList> snapshot;
  {
    MutexLock lock(mutex);
    // Only the pointer is copied; observers added after this miss this post, and observers removed
    // after this are filtered out by deliver.
    snapshot = observers;
  }
  for (const auto& observer : *snapshot) {
    if (!observer->matches(notification)) continue;
    if (observer->queue) {
      // The lambda holds its own reference to the observer and a copy of the notification, so both
      // live until the queue runs it.
      observer->queue->async([observer, notification] { deliver(*observer, notification); });
    } else {
      deliver(*observer, notification);
    }
  }
}

bool NotificationCenter::WeakHandle::post(const Notification& notification) const {
  // Keeps the Impl alive for the whole post even if the owning centre is destroyed meanwhile on
  // another thread.
  const std::shared_ptr<Impl> impl = impl_.lock();
  if (!impl) return false;
  impl->post(notification);
  return true;
}

bool NotificationCenter::WeakHandle::post(std::string_view name, std::shared_ptr<void> object) const {
  return post(named(name, std::move(object)));
}

bool NotificationCenter::WeakHandle::post(std::string_view name, std::shared_ptr<void> object,
                                          nlohmann::json userInfo) const {
  return post(named(name, std::move(object), std::move(userInfo)));
}

void NotificationCenter::WeakHandle::removeObserver(ObserverToken token) const {
  if (const std::shared_ptr<Impl> impl = impl_.lock()) impl->removeObserver(token);
}
