/*
 * Renders NZImage recipes through one ImageRenderer into pooled BGRA buffers, along two paths.
 * renderToPixelBuffer renders into bufferPool_ at the image's own size, or at the default size for
 * tiny images. It may also present the buffer, and on the completion queue it wraps the buffer in
 * an HXVideoFrame for the delegate. renderToView renders into viewPool_ at the display's drawable
 * size, presents the buffer and reports null. The inflight_ semaphore is taken before each render
 * and given back on the completion queue, which bounds the renders in flight. Pool fields sit
 * under poolMutex_ and the renderer under renderMutex_.
 */
#include "mixer/HXRenderView.h"

#include <cmath>

#include "foundation/HXVideoFrame.h"
#include "mixer/HXPixelBufferPool.h"
#include "mixer/HXRenderDelegateProtocol.h"
#include "mixer/HXRenderDisplay.h"
#include "mixer/ImageRenderer.h"
#include "mixer/NZImage.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// The recipe scaled by (sx, sy) when its size differs from (w, h) by more than 0.1.
CompositeImagePtr fitTo(const CompositeImagePtr& recipe, double w, double h) {
  // For example, a 1920 x 1080 recipe fitted to 1280 x 720 is scaled by 2/3 on both axes, while
  // one at 1280.05 x 720 is returned unscaled.
  const double rw = recipe->width(), rh = recipe->height();
  if (std::fabs(rw - w) > 0.1 || std::fabs(rh - h) > 0.1) return recipe->scaled(w / rw, h / rh);
  return recipe;
}

}  // namespace

std::shared_ptr<HXRenderView> HXRenderView::create(Rect2D frame) { return create(frame, Environment{}); }

std::shared_ptr<HXRenderView> HXRenderView::create(Rect2D frame, Environment environment) {
  // setUp runs after construction because weak_from_this only yields a reference once a shared_ptr
  // owns the view.
  if (!environment.completionQueue) environment.completionQueue = DispatchQueue::serial("HXRenderView completion");
  if (!environment.mainQueue) environment.mainQueue = DispatchQueue::main();
  std::shared_ptr<HXRenderView> view(new HXRenderView(frame, std::move(environment)));
  view->setUp();
  return view;
}

HXRenderView::HXRenderView(Rect2D frame, Environment environment)
    : frame_(frame), env_(std::move(environment)), renderer_(std::make_unique<ImageRenderer>()),
      renderLogQueue_("HXRenderView") {
  renderLogQueue_.setMaxAge(HXLogQueue::Seconds(60.0));
}

HXRenderView::~HXRenderView() { stopProgramView(); }

void HXRenderView::setUp() {
  {
    // A first pool at the largest size; the first render replaces it by one of its own
    // size, since the recorded size stays 0 x 0.
    MutexLock lock(poolMutex_);
    bufferPool_ = HXPixelBufferPool::create(kDefaultWidth, kDefaultHeight);
    if (!bufferPool_) HXLogError("{}: Failed to create pixel buffer pool", __func__);
  }
  std::weak_ptr<HXRenderView> weak = weak_from_this();
  // The program view starts on the main queue. The weak capture skips the start if the view is
  // gone first.
  env_.mainQueue->async([weak] {
    if (auto self = weak.lock()) self->startProgramView();
  });
}

void HXRenderView::postRenderLog(std::string line) {
  MutexLock lock(logMutex_);
  renderLogQueue_.postLog(std::move(line));
}

void HXRenderView::setDisplay(std::weak_ptr<HXRenderDisplay> display) {
  MutexLock lock(displayMutex_);
  display_ = std::move(display);
}

std::shared_ptr<HXRenderDisplay> HXRenderView::display() const {
  MutexLock lock(displayMutex_);
  return display_.lock();
}

void HXRenderView::drawableSizeWillChange(Size2D size) {
  HXLogInfo("{}: [{:.1f}] x [{:.1f}]", __func__, size.width, size.height);
}

int32_t HXRenderView::videoFrameWidth() const {
  MutexLock lock(poolMutex_);
  return videoFrameWidth_;
}
int32_t HXRenderView::videoFrameHeight() const {
  MutexLock lock(poolMutex_);
  return videoFrameHeight_;
}
int32_t HXRenderView::videoFrameSize() const {
  MutexLock lock(poolMutex_);
  return videoFrameSize_;
}
std::shared_ptr<HXPixelBufferPool> HXRenderView::bufferPool() const {
  MutexLock lock(poolMutex_);
  return bufferPool_;
}
std::shared_ptr<HXPixelBufferPool> HXRenderView::oldBufferPool() const {
  MutexLock lock(poolMutex_);
  return oldBufferPool_;
}

bool HXRenderView::checkBufferPoolFrameWidth(int32_t width, int32_t height) {
  // Sizes below 160 x 90, including the 0 x 0 of an image without a recipe, are rendered at the
  // default size instead.
  if (width < 160 || height < 90) {
    HXLogError("Invalid render view size of 0 x 0.  Default to max width, height");
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  MutexLock lock(poolMutex_);
  if (bufferPool_ && width == videoFrameWidth_ && height == videoFrameHeight_) return true;
  if (bufferPool_)
    HXLogInfo("Update video buffer size: [{}] x [{}] != videoFrame [{}] x [{}]", width, height,
              videoFrameWidth_, videoFrameHeight_);
  HXLogInfo("Create new buffer pool: [{}] x [{}]", width, height);
  // Retiring a pool takes two size changes. The first flush frees its idle blocks while buffers in
  // use still return to it. At the next change it is flushed again and released, and once its last
  // reference goes, buffers still out are freed when they return.
  if (oldBufferPool_) {
    HXLogInfo("Clean up old buffer pool");
    oldBufferPool_->flush();
    oldBufferPool_.reset();
  }
  // Buffers of the previous pool may still be in flight: it stays until the next change.
  if (bufferPool_) {
    bufferPool_->flush();
    oldBufferPool_ = std::move(bufferPool_);
  }
  videoFrameWidth_ = width;
  videoFrameHeight_ = height;
  // Four bytes per BGRA pixel: 1280 x 720 gives 3,686,400.
  videoFrameSize_ = width * height * 4;
  bufferPool_ = HXPixelBufferPool::create(width, height);
  if (!bufferPool_) HXLogError("{}: Failed to create pixel buffer pool", __func__);
  return bufferPool_ != nullptr;
}

std::shared_ptr<PixelBuffer> HXRenderView::makeBGRABuffer() {
  std::shared_ptr<HXPixelBufferPool> pool = bufferPool();
  std::shared_ptr<PixelBuffer> buffer = pool ? pool->createPixelBuffer() : nullptr;
  // Any failure, including a missing pool, is logged to the render log under the no-memory code.
  if (!buffer) postRenderLog(fmt::format("Failed to create pixel buffer: {:x}", static_cast<uint32_t>(PixelBuffer::kErrorNoMemory)));
  return buffer;
}

bool HXRenderView::renderToPixelBuffer(const std::shared_ptr<NZImage>& image, bool enableView,
                                       const std::shared_ptr<HXRenderDelegateProtocol>& delegate) {
  if (!image || !renderEnabled()) return false;
  const CompositeImagePtr& recipe = image->ciImage();
  const double w = recipe ? recipe->width() : 0, h = recipe ? recipe->height() : 0;
  const auto width = static_cast<int32_t>(std::lround(w));
  const auto height = static_cast<int32_t>(h);
  // The pool is sized before the semaphore is taken, so a size failure holds no slot. Every early
  // return after the acquire gives the slot back.
  if (!checkBufferPoolFrameWidth(width, height)) return false;
  // Waits up to env_.inflightTimeout for a free slot. A render whose completion has not yet run
  // keeps its slot and can hold the next render here.
  if (!inflight_.try_acquire_for(env_.inflightTimeout)) {
    HXLogError("{}: semaphore timeout", __func__);
    return false;
  }
  std::shared_ptr<PixelBuffer> buffer = makeBGRABuffer();
  if (!buffer) {
    postRenderLog(fmt::format("{}: Failed to make texture", __func__));
    inflight_.release();
    return false;
  }
  const double tw = buffer->width(), th = buffer->height();
  // The buffer can differ from the recipe: a 100 x 50 image gets a default-size buffer, and the
  // width is rounded while the height is not. So the recipe is scaled to fill the buffer.
  const CompositeImagePtr placed = recipe ? fitTo(recipe, tw, th) : nullptr;
  if (!placed) {
    postRenderLog(fmt::format("{}: Invalid image to render", __func__));
    inflight_.release();
    return false;
  }
  {
    // One renderer serves both paths, so its use is serialized.
    MutexLock lock(renderMutex_);
    renderer_->render(*placed, *buffer, placed->extent().origin);
  }
  if (enableView) {
    // The display scales the same buffer to its own size; without one the old picture stays.
    if (auto display = this->display()) display->present(buffer);
  }

  std::weak_ptr<HXRenderView> weak = weak_from_this();
  const MediaTime stamp = image->frameTimeStamp();
  // The lambda is mutable so the buffer can be moved into the frame and reset afterwards.
  env_.completionQueue->async([weak, buffer, delegate, stamp]() mutable {
    auto self = weak.lock();
    // With the view gone, there is no semaphore left to release.
    if (!self) return;
    // If rendering was turned off meanwhile, no frame is built and the delegate is not called, but
    // the slot is still released.
    if (self->renderEnabled()) {
      auto frame = std::make_shared<HXVideoFrame>();
      frame->setFrameTimeStamp(stamp);
      frame->setWidth(buffer->width());
      frame->setHeight(buffer->height());
      frame->setCvPixelFormat(kPixelFormatBGRA);
      frame->setBytesPerPixel(4);
      frame->setBytesPerRow(buffer->bytesPerRow());
      frame->setLength(buffer->bytesPerRow() * buffer->height());
      frame->setVideoDisposable(false);
      {
        PixelBufferLock lock(buffer.get());
        // The base address is read while the buffer is locked. The frame keeps the pointer
        // afterwards, and its pixelBufferRef holds the memory alive.
        frame->data = static_cast<uint8_t*>(buffer->baseAddress());
      }
      frame->pixelBufferRef = std::move(buffer);  // the frame releases it when disposed
      if (delegate) delegate->renderComplete(frame);
    }
    buffer.reset();  // back to the pool unless a frame holds it
    self->inflight_.release();
  });
  return true;
}

bool HXRenderView::renderToView(const std::shared_ptr<NZImage>& image,
                                const std::shared_ptr<HXRenderDelegateProtocol>& delegate) {
  if (!image || !renderEnabled() || !image->ciImage()) return false;
  if (!inflight_.try_acquire_for(env_.inflightTimeout)) {
    HXLogError("{}: semaphore timeout", __func__);
    return false;
  }
  std::shared_ptr<HXRenderDisplay> display = this->display();
  const Size2D drawable = display ? display->drawableSize() : Size2D{};
  const auto dw = static_cast<int32_t>(std::lround(drawable.width));
  const auto dh = static_cast<int32_t>(std::lround(drawable.height));
  std::shared_ptr<PixelBuffer> buffer;
  // With no display or an empty drawable, buffer stays null. viewPool_ is rebuilt whenever the
  // drawable size changes: a resize from 800 x 450 to 1024 x 576 creates a new 1024 x 576 pool.
  if (dw > 0 && dh > 0) {
    MutexLock lock(poolMutex_);
    if (!viewPool_ || viewPool_->width() != dw || viewPool_->height() != dh)
      viewPool_ = HXPixelBufferPool::create(dw, dh);
    if (viewPool_) buffer = viewPool_->createPixelBuffer();
  }
  if (!buffer) {  // nothing to draw on
    inflight_.release();
    return false;
  }
  // display is not null here, since a buffer exists only when the drawable had a size.
  const CompositeImagePtr placed = fitTo(image->ciImage(), dw, dh);
  {
    MutexLock lock(renderMutex_);
    renderer_->render(*placed, *buffer, placed->extent().origin);
  }
  display->present(std::move(buffer));
  std::weak_ptr<HXRenderView> weak = weak_from_this();
  // The delegate gets null because nothing leaves the view. The slot is given back only here, so
  // each render counts as in flight until its completion runs.
  env_.completionQueue->async([weak, delegate] {
    auto self = weak.lock();
    if (!self) return;
    if (delegate) delegate->renderComplete(nullptr);
    self->inflight_.release();
  });
  return true;
}
