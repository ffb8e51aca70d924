// Takes composited images from one producer thread, renders them in order on its own
// serial render queue through its HXRenderView and, with pixel-buffer rendering on,
// hands each rendered frame to its delegate one frame late with its duration set to
// the distance to the next. Limits the backlog by dropping images.
// enqueueImageForRender: the producer's thread only. renderComplete: the view's
// completion queue. Flags and the delegate: any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/HXColor.h"
#include "foundation/SafeMutableArray.h"
#include "mixer/HXRenderDelegateProtocol.h"
#include "mixer/HXRenderView.h"
#include "platform/Geometry.h"
#include "platform/MediaTime.h"
#include "platform/Mutex.h"

class DispatchQueue;
class NZImage;

class HXRenderController : public HXRenderDelegateProtocol,
                           public std::enable_shared_from_this<HXRenderController> {
 public:
  static constexpr const char* kRenderQueueLabel = "com.corvanetech.stv.mtkrender";

  struct Environment {
    std::shared_ptr<DispatchQueue> renderQueue;  // a serial queue labelled kRenderQueueLabel
    HXRenderView::Environment view;
  };

  static std::shared_ptr<HXRenderController> create(Rect2D frame);
  static std::shared_ptr<HXRenderController> create(Rect2D frame, Environment environment);
  ~HXRenderController() override;

  // True when the image was accepted and its render scheduled; false when refused
  // (null, older than the last accepted one) or dropped by the backlog rule.
  bool enqueueImageForRender(const std::shared_ptr<NZImage>& image);
  void renderComplete(const std::shared_ptr<HXVideoFrame>& frame) override;

  void start();
  void stop();
  // Main thread: a 1-pixel border in the colour, or none.
  void setBorderColor(std::optional<HXColor> color);

  std::shared_ptr<HXRenderDelegateProtocol> renderDelegate() const;
  void setRenderDelegate(std::weak_ptr<HXRenderDelegateProtocol> delegate);
  bool enablePixelBufferRender() const { return enablePixelBufferRender_.load(); }
  void setEnablePixelBufferRender(bool v) { enablePixelBufferRender_.store(v); }
  bool displayCroppedView() const { return displayCroppedView_.load(); }
  void setDisplayCroppedView(bool v) { displayCroppedView_.store(v); }
  bool enableSkipFrame() const { return enableSkipFrame_.load(); }
  void setEnableSkipFrame(bool v) { enableSkipFrame_.store(v); }
  // 30 with pixel-buffer rendering, else 1.
  int32_t maxRenderBacklog() const { return enablePixelBufferRender() ? 30 : 1; }
  const std::shared_ptr<HXRenderView>& renderView() const { return internalRenderView_; }
  // Images accepted and not yet completed.
  std::size_t renderBacklog() const { return renderImageQueue_.count(); }
  MediaTime lastFrameTime() const { return lastFrameTime_; }

  // The backlog rule as a pure function: drop an image offered while `count` images
  // wait, given whether the previous offer was dropped.
  static bool shouldDropImage(std::size_t count, int32_t maxBacklog, bool skipFrame, bool droppedLast);

 private:
  HXRenderController(Rect2D frame, Environment environment);
  void render(const std::shared_ptr<NZImage>& image, std::size_t count);

  const std::shared_ptr<DispatchQueue> renderOutputQueue_;
  const std::shared_ptr<HXRenderView> internalRenderView_;
  std::shared_ptr<DispatchQueue> mainQueue_;
  SafeMutableArray<NZImage> renderImageQueue_;
  // Producer thread only.
  MediaTime lastFrameTime_ = MediaTime::zero();
  bool droppedLastFrame_ = false;
  std::atomic<bool> enablePixelBufferRender_{false};
  std::atomic<bool> displayCroppedView_{false};
  std::atomic<bool> enableSkipFrame_{false};
  mutable Mutex delegateMutex_;
  std::weak_ptr<HXRenderDelegateProtocol> renderDelegate_ GUARDED_BY(delegateMutex_);
  Mutex lastFrameMutex_;  // completions are serial; the lock keeps stop/teardown tidy
  std::shared_ptr<HXVideoFrame> lastFrame_ GUARDED_BY(lastFrameMutex_);
};
