// Serves still pictures of the program: callers ask for a frame and get a notification
// name at once; the next rendered program frame is encoded as a JPEG on the requester's
// serial queue and posted under that name and the general name. Any thread; the
// pending list is guarded by its mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Mutex.h"

class DispatchQueue;
class HXFrameRequest;
class HXVideoFrame;

class HXFrameRequester {
 public:
  struct Environment {
    NotificationCenter* notificationCenter = nullptr;  // the default center
    std::shared_ptr<DispatchQueue> processQueue;       // serial "frame.process.queue"
  };

  static std::shared_ptr<HXFrameRequester> sharedManager();
  static std::shared_ptr<HXFrameRequester> create();
  static std::shared_ptr<HXFrameRequester> create(Environment environment);
  ~HXFrameRequester();

  // 1280 x 720 at quality 0.7.
  std::string requestFrame();
  std::string requestFrameQuality(float quality, int32_t height, int32_t width);
  // A rendered program frame: serves the oldest pending request, if any.
  void handleFrame(const std::shared_ptr<HXVideoFrame>& frame);
  bool hasRequests() const;
  std::vector<std::shared_ptr<HXFrameRequest>> requests() const;

 private:
  explicit HXFrameRequester(Environment environment);
  void processFrame(std::shared_ptr<HXVideoFrame> frame, std::shared_ptr<HXFrameRequest> request);

  NotificationCenter& center_;
  std::shared_ptr<DispatchQueue> processQueue_;
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<HXFrameRequest>> requests_ GUARDED_BY(mutex_);
  ScopedObserver finishedObserver_;
};
