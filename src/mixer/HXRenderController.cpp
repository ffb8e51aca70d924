/*
 * Accepts composited images from one producer and counts each as outstanding in renderImageQueue_.
 * It then schedules the image's render on the serial render queue, where the view renders into a
 * pixel buffer or straight into the view. The view's completion calls renderComplete, which
 * retires the oldest outstanding image. With pixel-buffer rendering, renderComplete holds each
 * frame until the next one arrives, so the earlier frame can be given its duration before it goes
 * to the delegate. shouldDropImage decides from the backlog whether an offered image is refused.
 */
#include "mixer/HXRenderController.h"

#include <cassert>

#include "foundation/HXVideoFrame.h"
#include "mixer/HXRenderDisplay.h"
#include "mixer/NZImage.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

std::shared_ptr<HXRenderController> HXRenderController::create(Rect2D frame) {
  return create(frame, Environment{});
}

std::shared_ptr<HXRenderController> HXRenderController::create(Rect2D frame, Environment environment) {
  // Missing queues are filled with a serial render queue and the main queue. The view gets the
  // same main queue, since mainQueue_ is copied from the view's environment.
  if (!environment.renderQueue) environment.renderQueue = DispatchQueue::serial(kRenderQueueLabel);
  if (!environment.view.mainQueue) environment.view.mainQueue = DispatchQueue::main();
  return std::shared_ptr<HXRenderController>(new HXRenderController(frame, std::move(environment)));
}

HXRenderController::HXRenderController(Rect2D frame, Environment environment)
    : renderOutputQueue_(std::move(environment.renderQueue)),
      internalRenderView_(HXRenderView::create(frame, environment.view)),
      mainQueue_(environment.view.mainQueue) {}

HXRenderController::~HXRenderController() {
  HXLogInfo("Clean up HXRenderController");
  stop();
}

void HXRenderController::start() { internalRenderView_->startProgramView(); }
void HXRenderController::stop() { internalRenderView_->stopProgramView(); }

void HXRenderController::setBorderColor(std::optional<HXColor> color) {
  std::weak_ptr<HXRenderView> view = internalRenderView_;
  // The weak capture means a pending border change neither keeps the view alive nor touches it
  // once it is gone. Without a display, nothing changes.
  mainQueue_->async([view, color] {
    if (auto v = view.lock())
      if (auto display = v->display()) display->setBorderColor(color);
  });
}

std::shared_ptr<HXRenderDelegateProtocol> HXRenderController::renderDelegate() const {
  MutexLock lock(delegateMutex_);
  return renderDelegate_.lock();
}

void HXRenderController::setRenderDelegate(std::weak_ptr<HXRenderDelegateProtocol> delegate) {
  MutexLock lock(delegateMutex_);
  renderDelegate_ = std::move(delegate);
}

// With maxBacklog 30, soft is 15: at 16 waiting the offer is dropped, the next offer at 16 passes
// because the previous one was dropped, and from 31 every offer is dropped. With maxBacklog 1,
// soft is 1: one waiting image still lets the next in, and at 2 all are dropped. With skipFrame,
// soft is -1, so accept and drop alternate even on an empty queue.
bool HXRenderController::shouldDropImage(std::size_t count, int32_t maxBacklog, bool skipFrame,
                                         bool droppedLast) {
  // Past half the limit every second image goes (all of them past the limit), so a slow
  // renderer lowers the rate instead of adding latency; skipping halves it always.
  const int64_t soft = skipFrame ? -1 : (maxBacklog / 2 >= 2 ? maxBacklog / 2 : 1);
  const auto n = static_cast<int64_t>(count);
  return (n > soft && !droppedLast) || n > maxBacklog;
}

bool HXRenderController::enqueueImageForRender(const std::shared_ptr<NZImage>& image) {
  // Equal stamps pass; only an older stamp is refused. A null image counts as stamp 0 here and is
  // refused just below.
  const int64_t stamp = image ? image->frameTimeStamp().value : 0;
  if (stamp < lastFrameTime_.value) {
    HXLogError("Frame timestamp invalid: [{}] < [{}]", stamp, lastFrameTime_.value);
    return false;
  }
  if (!image) return false;
  // count is taken before this image is added, so it is the number already waiting. render()
  // receives the same number for its view decision.
  const std::size_t count = renderImageQueue_.count();
  if (shouldDropImage(count, maxRenderBacklog(), enableSkipFrame(), droppedLastFrame_)) {
    droppedLastFrame_ = true;
    return false;
  }
  // The image is counted before its render is scheduled, so the count already includes it when the
  // render queue runs it.
  renderImageQueue_.safeAddObject(image);
  droppedLastFrame_ = false;
  lastFrameTime_ = image->frameTimeStamp();
  std::weak_ptr<HXRenderController> weak = weak_from_this();
  // The weak capture lets a render that is already queued be skipped once the controller is gone.
  renderOutputQueue_->async([weak, image, count] {
    if (auto self = weak.lock()) self->render(image, count);
  });
  return true;
}

void HXRenderController::render(const std::shared_ptr<NZImage>& image, std::size_t count) {
  assert(renderOutputQueue_->isCurrent());  // owner queue only
  // This strong reference is passed to the view as the delegate, which keeps the controller alive
  // until the view's completion calls back.
  std::shared_ptr<HXRenderController> self = shared_from_this();
  // With three or more waiting only the buffer is rendered; the display skips this one.
  const bool started = enablePixelBufferRender()
                           ? internalRenderView_->renderToPixelBuffer(image, count < 3, self)
                           : internalRenderView_->renderToView(image, self);
  // Keep the backlog equal to the renders outstanding.
  if (!started) renderImageQueue_.safeRemoveLastObject();
}

void HXRenderController::renderComplete(const std::shared_ptr<HXVideoFrame>& frame) {
  // Every completion, with or without a frame, retires the oldest outstanding image.
  renderImageQueue_.safeRemoveObjectAtIndex(0);
  if (!frame || !enablePixelBufferRender()) return;
  std::shared_ptr<HXRenderDelegateProtocol> delegate = renderDelegate();
  if (!delegate) {
    HXLogError("{}: Render delegate callback not set", __func__);
    return;
  }
  // Frames are held back one completion. With stamps 3000 then 4001 at timescale 90000, the first
  // frame leaves at the second completion with a duration of 1001. The timescale is taken from the
  // newer frame.
  std::shared_ptr<HXVideoFrame> previous;
  {
    MutexLock lock(lastFrameMutex_);
    previous = std::move(lastFrame_);
    lastFrame_ = frame;
  }
  if (!previous) return;  // the first frame waits for its successor
  previous->setFrameDuration(MediaTime::make(frame->frameTimeStamp().value - previous->frameTimeStamp().value,
                                             frame->frameTimeStamp().timescale));
  delegate->renderComplete(previous);
}
