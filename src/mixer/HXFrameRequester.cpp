/*
 * Queues still-picture requests and serves each from a later rendered frame. requestFrameQuality
 * appends a request under the mutex and returns the request's notification key. handleFrame
 * removes the oldest pending request and hands it, with the frame, to processFrame. processFrame
 * encodes a JPEG thumbnail on the process queue and posts the result under the request's key and
 * then under the general frame-generated name. An observer added at construction listens for the
 * general name and logs each finished request's key. The notification center and the queue come
 * from the Environment, or the defaults are used.
 */
#include "mixer/HXFrameRequester.h"

#include <nlohmann/json.hpp>

#include "foundation/HXVideoFrame.h"
#include "mixer/HXFrameRequest.h"
#include "mixer/HXImageUtils.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

std::shared_ptr<HXFrameRequester> HXFrameRequester::sharedManager() {
  // A function-local static, so it is created once, even under concurrent first calls, and the
  // same requester is returned for the rest of the program.
  static std::shared_ptr<HXFrameRequester> instance = create();
  return instance;
}

std::shared_ptr<HXFrameRequester> HXFrameRequester::create() { return create(Environment{}); }

std::shared_ptr<HXFrameRequester> HXFrameRequester::create(Environment environment) {
  return std::shared_ptr<HXFrameRequester>(new HXFrameRequester(std::move(environment)));
}

HXFrameRequester::HXFrameRequester(Environment environment)
    : center_(environment.notificationCenter ? *environment.notificationCenter : NotificationCenter::defaultCenter()),
      processQueue_(environment.processQueue ? environment.processQueue : DispatchQueue::serial("frame.process.queue")) {
  finishedObserver_ = ScopedObserver(
      center_, center_.addObserver(HXFrameRequest::kFrameGeneratedNotification, nullptr, [](const Notification& n) {
        const auto& info = n.userInfo();
        // Both keys are checked before reading, because operator[] on a const json is not defined
        // for a missing key. get<std::string> throws if notifKey is not a string.
        if (info.contains("request") && info["request"].contains("notifKey")) {
          HXLogInfo("Frame request finished for [{}]", info["request"]["notifKey"].get<std::string>());
        }
      }));
}

HXFrameRequester::~HXFrameRequester() = default;

// The defaults are quality 0.7, height 720 and width 1280. The arguments are passed height before
// width, as this method's parameters are ordered.
std::string HXFrameRequester::requestFrame() { return requestFrameQuality(0.7f, 720, 1280); }

std::string HXFrameRequester::requestFrameQuality(float quality, int32_t height, int32_t width) {
  // The HXFrameRequest constructor takes width before height, the reverse of this method's
  // parameter order.
  auto request = std::make_shared<HXFrameRequest>(quality, width, height);
  MutexLock lock(mutex_);
  requests_.push_back(request);
  return request->notifKey();
}

bool HXFrameRequester::hasRequests() const {
  MutexLock lock(mutex_);
  return !requests_.empty();
}

std::vector<std::shared_ptr<HXFrameRequest>> HXFrameRequester::requests() const {
  MutexLock lock(mutex_);
  return requests_;
}

void HXFrameRequester::handleFrame(const std::shared_ptr<HXVideoFrame>& frame) {
  if (!frame) return;
  std::shared_ptr<HXFrameRequest> request;
  {
    // Taken and removed in one step, so two completions never serve one request and
    // a request added meanwhile is never lost.
    MutexLock lock(mutex_);
    // With no pending request the frame is dropped and nothing is encoded.
    if (requests_.empty()) return;
    request = requests_.front();
    requests_.erase(requests_.begin());
  }
  // Encoding and posting happen outside the lock, so new requests are not blocked by JPEG work.
  processFrame(frame, std::move(request));
}

void HXFrameRequester::processFrame(std::shared_ptr<HXVideoFrame> frame, std::shared_ptr<HXFrameRequest> request) {
  // The frame and the request are moved into the task, which keeps them alive until it runs. With
  // the default serial queue, encodings run one at a time in the order they were queued.
  processQueue_->async([center = center_.weakHandle(), frame = std::move(frame), request = std::move(request)] {
    // keepAspectRatio is the negation of scaleToFit. A frame marked scale-to-fit is stretched to
    // the requested size; any other frame keeps its aspect ratio and gets bands.
    auto jpeg = HXImageUtils::createJpegThumbnail(*frame, request->height(), request->width(), request->quality(),
                                                  !frame->scaleToFit());
    // The request travels as its fields: width, height, quality, notifKey and UUID.
    nlohmann::json info = {{"request",
                            {{"width", request->width()},
                             {"height", request->height()},
                             {"quality", request->quality()},
                             {"notifKey", request->notifKey()},
                             {"UUID", request->UUID()}}}};
    // When encoding fails there is no "data" key, but both notifications are still posted with the
    // request's fields.
    if (jpeg) info["data"] = nlohmann::json::binary(std::move(*jpeg));
    center.post(request->notifKey(), nullptr, info);
    // info is moved only in this last post, after the per-request post has used it.
    center.post(HXFrameRequest::kFrameGeneratedNotification, nullptr, std::move(info));
  });
}
