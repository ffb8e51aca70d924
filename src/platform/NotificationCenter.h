// Named notifications between subsystems. Any thread may post, observe or stop
// observing. A handler runs on the posting thread, or on the queue it was
// registered with, never under the center's lock; one that throws is logged.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class DispatchQueue;

class Notification {
 public:
  Notification(std::string name, std::shared_ptr<void> object,
               std::shared_ptr<const nlohmann::json> userInfo);
  const std::string& name() const { return name_; }
  // The poster; identity for observers that filter by object.
  const std::shared_ptr<void>& object() const { return object_; }
  // An empty object when the poster gave none.
  const nlohmann::json& userInfo() const;

 private:
  std::string name_;
  std::shared_ptr<void> object_;
  std::shared_ptr<const nlohmann::json> userInfo_;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using ObserverToken = uint64_t;

  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // `name` empty: every name. `object` null: any poster. `queue` null: the posting thread.
  ObserverToken addObserver(std::string name, const void* object, Handler handler,
                            std::shared_ptr<DispatchQueue> queue = nullptr);
  // After this returns no new delivery to the observer starts; one already running on
  // another thread may finish. Safe to call from inside the handler.
  void removeObserver(ObserverToken token);

  void post(std::string_view name, std::shared_ptr<void> object = nullptr);
  void post(std::string_view name, std::shared_ptr<void> object, nlohmann::json userInfo);
  void post(const Notification& notification);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes its observation when destroyed.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverToken token)
      : center_(&center), token_(token) {}
  ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
  ScopedObserver& operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = other.center_;
      token_ = other.token_;
      other.center_ = nullptr;
    }
    return *this;
  }
  ~ScopedObserver() { reset(); }
  void reset() {
    if (center_) center_->removeObserver(token_);
    center_ = nullptr;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::ObserverToken token_ = 0;
};
