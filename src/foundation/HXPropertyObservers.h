// Observers of an object's named properties, in place of key-value observation: a
// handler runs, on the thread that made the change, after the property has changed.
// Any thread; a handler may add or remove observers, including itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mutex.h"

class HXPropertyObservers {
 public:
  using Token = uint64_t;
  using Handler = std::function<void()>;

  // Watches `property` (an empty name: every property).
  Token add(std::string property, Handler handler);
  // No delivery starts after this returns.
  void remove(Token token);
  void notify(std::string_view property) const;

 private:
  struct Entry {
    Token token;
    std::string property;
    Handler handler;
    bool removed = false;  // guarded by mutex_
  };
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
  Token next_ GUARDED_BY(mutex_) = 1;
};
