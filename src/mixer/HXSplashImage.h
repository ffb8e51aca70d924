// The splash picture shown during ad breaks on the own cloud platform: loaded in the
// background from the bundled file or an https address, decoded once and scaled once
// per output size. Any thread: the picture and its cache are guarded by mutex_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mixer/CompositeImage.h"
#include "platform/Mutex.h"

class DispatchQueue;

class HXSplashImage : public std::enable_shared_from_this<HXSplashImage> {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Environment {
    std::string defaultPath;                                        // the bundled picture
    std::function<std::optional<Bytes>(const std::string&)> fetch;  // https GET; empty: libcurl
    std::shared_ptr<DispatchQueue> queue;                           // background-priority global queue
  };

  static std::shared_ptr<HXSplashImage> create(Environment environment);

  // The picture scaled by min(W / w, H / h) about its origin, or null while none is
  // loaded (a load of the default picture is then started).
  CompositeImagePtr splashImage(int32_t width, int32_t height);
  // Reloads from `url` (an https address) or, without one, from the bundled file.
  // Dropped while a reload runs, and for any other kind of address.
  void asyncSplashUpdate(std::optional<std::string> url);
  // The same on the caller's thread (creation).
  void loadNow(std::optional<std::string> url);
  bool splashUpdating() const { return updating_.load(); }
  // The picture decoded from PNG or JPEG bytes; null when they cannot be decoded.
  static CompositeImagePtr decodePicture(const Bytes& bytes);

 private:
  explicit HXSplashImage(Environment environment);
  // Resolves the address; false when it may not be loaded.
  bool resolve(const std::optional<std::string>& url, std::string& address, bool& remote) const;
  void load(const std::string& address, bool remote);

  Environment env_;
  std::atomic<bool> updating_{false};
  mutable Mutex mutex_;
  std::string url_ GUARDED_BY(mutex_);
  CompositeImagePtr original_ GUARDED_BY(mutex_);
  CompositeImagePtr scaled_ GUARDED_BY(mutex_);
  int32_t scaledWidth_ GUARDED_BY(mutex_) = 0;
  int32_t scaledHeight_ GUARDED_BY(mutex_) = 0;
};
