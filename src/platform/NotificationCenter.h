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
  struct Impl;

 public:
  using Handler = std::function<void(const Notification&)>;
  using ObserverToken = uint64_t;

  // Reaches its centre while the centre exists and does nothing once it is gone: for
  // work that runs later on another thread (a queued post, an observation removed by an
  // object released there) and may outlive the centre's owner. Any thread.
  class WeakHandle {
   public:
    WeakHandle() = default;
    // False when the centre is gone (nothing was posted).
    bool post(std::string_view name, std::shared_ptr<void> object = nullptr) const;
    bool post(std::string_view name, std::shared_ptr<void> object, nlohmann::json userInfo) const;
    bool post(const Notification& notification) const;
    void removeObserver(ObserverToken token) const;

   private:
    friend class NotificationCenter;
    explicit WeakHandle(std::weak_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::weak_ptr<Impl> impl_;
  };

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

  WeakHandle weakHandle() const { return WeakHandle(impl_); }

 private:
  // Shared with the weak handles: a post that began through one ends safely even if
  // the centre is destroyed meanwhile.
  std::shared_ptr<Impl> impl_;
};

// Removes its observation when destroyed; harmless once the centre is gone (its owner
// may be released last on a queue after the centre).
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverToken token)
      : center_(center.weakHandle()), token_(token) {}
  ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
  ScopedObserver& operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = std::move(other.center_);
      token_ = other.token_;
      other.token_ = 0;
    }
    return *this;
  }
  ~ScopedObserver() { reset(); }
  void reset() {
    if (token_ != 0) center_.removeObserver(token_);
    center_ = {};
    token_ = 0;
  }

 private:
  NotificationCenter::WeakHandle center_;
  NotificationCenter::ObserverToken token_ = 0;  // 0: none (tokens start at 1)
};
