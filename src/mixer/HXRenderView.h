// Renders composited images (NZImage) on the processor: into pooled BGRA buffers that
// go back to the delegate as HXVideoFrames, and onto an on-screen display. At most
// three renders are in flight (rendered, completion not yet delivered). Render calls:
// the owning controller's serial render queue; start/stop and the pool check: any
// thread. Completions run on the view's completion queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>

#include "foundation/HXLogQueue.h"
#include "mixer/HXRenderProtocol.h"
#include "platform/Geometry.h"
#include "platform/Mutex.h"

class DispatchQueue;
class HXPixelBufferPool;
class HXRenderDisplay;
class ImageRenderer;
class PixelBuffer;

class HXRenderView : public HXRenderProtocol, public std::enable_shared_from_this<HXRenderView> {
 public:
  static constexpr int kMaxRendersInFlight = 3;
  static constexpr int32_t kDefaultWidth = 3840;
  static constexpr int32_t kDefaultHeight = 2160;

  struct Environment {
    std::shared_ptr<DispatchQueue> completionQueue;  // a serial queue of its own
    std::shared_ptr<DispatchQueue> mainQueue;        // DispatchQueue::main()
    std::chrono::milliseconds inflightTimeout{1000};
  };

  // Rendering is enabled by a task on the main queue; renders before it are refused.
  static std::shared_ptr<HXRenderView> create(Rect2D frame);
  static std::shared_ptr<HXRenderView> create(Rect2D frame, Environment environment);
  ~HXRenderView() override;

  bool renderToPixelBuffer(const std::shared_ptr<NZImage>& image, bool enableView,
                           const std::shared_ptr<HXRenderDelegateProtocol>& delegate) override;
  bool renderToView(const std::shared_ptr<NZImage>& image,
                    const std::shared_ptr<HXRenderDelegateProtocol>& delegate) override;
  void startProgramView() override { renderEnabled_.store(true); }
  void stopProgramView() override { renderEnabled_.store(false); }
  bool renderEnabled() const { return renderEnabled_.load(); }

  // Makes sure the pool has buffers of that size (sizes below 160 x 90 mean
  // 3840 x 2160); the previous pool is kept until the next change.
  bool checkBufferPoolFrameWidth(int32_t width, int32_t height);
  // A buffer of the current pool; null (logged) when none can be had.
  std::shared_ptr<PixelBuffer> makeBGRABuffer();

  // The surface pictures are shown on; none: pixel buffers only.
  void setDisplay(std::weak_ptr<HXRenderDisplay> display);
  std::shared_ptr<HXRenderDisplay> display() const;
  void drawableSizeWillChange(Size2D size);

  Rect2D frame() const { return frame_; }
  int32_t videoFrameWidth() const;
  int32_t videoFrameHeight() const;
  int32_t videoFrameSize() const;
  std::shared_ptr<HXPixelBufferPool> bufferPool() const;
  std::shared_ptr<HXPixelBufferPool> oldBufferPool() const;

 private:
  HXRenderView(Rect2D frame, Environment environment);
  void setUp();
  void postRenderLog(std::string line);

  const Rect2D frame_;
  const Environment env_;
  std::atomic<bool> renderEnabled_{false};
  std::counting_semaphore<kMaxRendersInFlight> inflight_{kMaxRendersInFlight};

  mutable Mutex poolMutex_;
  std::shared_ptr<HXPixelBufferPool> bufferPool_ GUARDED_BY(poolMutex_);
  std::shared_ptr<HXPixelBufferPool> oldBufferPool_ GUARDED_BY(poolMutex_);
  std::shared_ptr<HXPixelBufferPool> viewPool_ GUARDED_BY(poolMutex_);  // view-only renders
  int32_t videoFrameWidth_ GUARDED_BY(poolMutex_) = 0;
  int32_t videoFrameHeight_ GUARDED_BY(poolMutex_) = 0;
  int32_t videoFrameSize_ GUARDED_BY(poolMutex_) = 0;

  Mutex renderMutex_;  // one render at a time uses the renderer's scratch memory
  std::unique_ptr<ImageRenderer> renderer_ GUARDED_BY(renderMutex_);
  Mutex logMutex_;
  HXLogQueue renderLogQueue_ GUARDED_BY(logMutex_);

  mutable Mutex displayMutex_;
  std::weak_ptr<HXRenderDisplay> display_ GUARDED_BY(displayMutex_);
};
