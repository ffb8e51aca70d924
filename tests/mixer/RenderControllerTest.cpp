// Render controller and view: backlog rule, one-frame-late hand-over with durations,
// pooled buffers and the in-flight bound. Queues are real; nothing sleeps: tests wait
// on conditions with generous time-outs and hold queues with promises.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "foundation/HXColor.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/HXPixelBufferPool.h"
#include "mixer/HXRenderController.h"
#include "mixer/HXRenderDisplay.h"
#include "mixer/HXRenderView.h"
#include "mixer/NZImage.h"
#include "platform/DispatchQueue.h"
#include "platform/PixelBuffer.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// The image is a solid colour of the given size, with time stamp `stamp` in a time scale of 60000.
// Red is the default colour.
std::shared_ptr<NZImage> solid(double w, double h, int64_t stamp, HXColor color = {1, 0, 0, 1}) {
  auto image = std::make_shared<NZImage>(CompositeImage::withColor(color, Rect2D::make(0, 0, w, h)));
  image->setFrameTimeStamp(MediaTime::make(stamp, 60000));
  return image;
}

// Collects delivered frames; optionally holds the completion thread until released.
class Collector : public HXRenderDelegateProtocol {
 public:
  void renderComplete(const std::shared_ptr<HXVideoFrame>& frame) override {
    // The hold blocks before the lock is taken, so a stalled completion never keeps waitFor from
    // reading `calls`.
    if (hold.valid()) hold.wait();
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    ++calls;
    changed.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    // This returns false if n calls have not arrived within 20 s.
    return changed.wait_for(lock, 20s, [&] { return calls >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<HXVideoFrame>> frames;
  std::size_t calls = 0;
  // A default-constructed shared_future is not valid, so the delegate does not wait unless a test
  // sets `hold`.
  std::shared_future<void> hold;
};

class FakeDisplay : public HXRenderDisplay {
 public:
  // A fixed 64 x 36 drawable means frames presented by a view-only controller are scaled to that
  // size.
  Size2D drawableSize() const override { return {64, 36}; }
  void present(std::shared_ptr<PixelBuffer> p) override {
    std::lock_guard lock(mutex);
    shown = std::move(p);
  }
  void setBorderColor(std::optional<HXColor>) override {}
  std::mutex mutex;
  std::shared_ptr<PixelBuffer> shown;
};

struct Harness {
  std::shared_ptr<DispatchQueue> renderQueue = DispatchQueue::serial("test.render");
  std::shared_ptr<DispatchQueue> completion = DispatchQueue::serial("test.render.complete");
  std::shared_ptr<HXRenderController> controller;
  std::shared_ptr<Collector> delegate = std::make_shared<Collector>();

  explicit Harness(bool pixelBuffers, std::chrono::milliseconds inflightTimeout = 1000ms) {
    HXRenderController::Environment env;
    env.renderQueue = renderQueue;
    env.view.completionQueue = completion;
    // The in-flight time-out is how long a render waits for a free slot before giving up.
    // ThreeRendersInFlightThenTimeOut sets it to 50 ms.
    env.view.inflightTimeout = inflightTimeout;
    controller = HXRenderController::create(Rect2D::make(0, 0, 320, 180), env);
    controller->setEnablePixelBufferRender(pixelBuffers);
    controller->setRenderDelegate(delegate);
  }
  // The view is enabled through the main queue. A harness whose main queue is never drained has a
  // view on which every render fails.
  void enableViewNow() { DispatchQueue::drainMain(); }
  // Every render and completion submitted so far has run.
  void settle() {
    // The render queue is synced first because renders post their completions to the completion
    // queue.
    renderQueue->sync([] {});
    completion->sync([] {});
  }
};

}  // namespace

TEST(RenderController, BacklogRuleTable) {
  struct Case {
    std::size_t count;
    int32_t backlog;
    bool skip, droppedLast, drop;
  };
  // For a backlog of 30: up to 15 waiting images are accepted; from 16 to 30 an image is dropped
  // unless the previous one was dropped; above 30 every image is dropped. With skipping on and
  // nothing waiting, images alternate by droppedLast in the same way.
  const Case cases[] = {
      {15, 30, false, false, false}, {16, 30, false, false, true}, {16, 30, false, true, false},
      {30, 30, false, true, false},  {31, 30, false, true, true},  {1, 1, false, false, false},
      {2, 1, false, true, true},     {0, 30, true, false, true},   {0, 30, true, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HXRenderController::shouldDropImage(c.count, c.backlog, c.skip, c.droppedLast), c.drop)
        << c.count << "/" << c.backlog << " skip " << c.skip << " dropped " << c.droppedLast;
}

TEST(RenderController, BacklogFillsThenAlternatesThenRefuses) {
  Harness h(true);
  std::promise<void> gate;
  // This task holds the render queue, so every accepted image stays waiting.
  h.renderQueue->async([f = gate.get_future().share()] { f.wait(); });  // renders wait behind this
  std::vector<bool> accepted;
  for (int i = 0; i < 50; ++i) accepted.push_back(h.controller->enqueueImageForRender(solid(160, 90, i)));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(accepted[i]) << i;
  // Images 0..15 fill the backlog to 16. Images 16..45 alternate, and the 15 odd ones accepted
  // raise it to 31. From 46 on, 31 > 30, so everything is refused.
  for (int i = 16; i < 46; ++i) EXPECT_EQ(accepted[i], i % 2 == 1) << i;  // 16 waiting: drop, take, ...
  for (int i = 46; i < 50; ++i) EXPECT_FALSE(accepted[i]) << i;          // 31 waiting
  EXPECT_EQ(h.controller->renderBacklog(), 31u);
  // The view was never enabled: every render fails and leaves the backlog.
  gate.set_value();
  h.settle();
  EXPECT_EQ(h.controller->renderBacklog(), 0u);
  EXPECT_EQ(h.delegate->calls, 0u);
}

TEST(RenderController, ViewOnlyBacklogAndFrameSkipping) {
  // Without pixel-buffer rendering, at most one image may wait behind the running one.
  Harness h(false);
  std::promise<void> gate;
  h.renderQueue->async([f = gate.get_future().share()] { f.wait(); });
  EXPECT_TRUE(h.controller->enqueueImageForRender(solid(160, 90, 1)));
  EXPECT_TRUE(h.controller->enqueueImageForRender(solid(160, 90, 2)));  // one waiting
  EXPECT_FALSE(h.controller->enqueueImageForRender(solid(160, 90, 3)));  // two waiting
  EXPECT_FALSE(h.controller->enqueueImageForRender(solid(160, 90, 4)));
  gate.set_value();
  h.settle();

  Harness s(true);
  // With skipping on, the first image is dropped and later images alternate even when nothing is
  // waiting.
  s.controller->setEnableSkipFrame(true);
  std::promise<void> gate2;
  s.renderQueue->async([f = gate2.get_future().share()] { f.wait(); });
  std::vector<bool> got;
  for (int i = 0; i < 6; ++i) got.push_back(s.controller->enqueueImageForRender(solid(160, 90, i)));
  EXPECT_EQ(got, (std::vector<bool>{false, true, false, true, false, true}));
  gate2.set_value();
  s.settle();
}

TEST(RenderController, TimeStampsMayRepeatButNotGoBack) {
  LogCapture log;
  Harness h(true);
  EXPECT_FALSE(h.controller->enqueueImageForRender(nullptr));
  EXPECT_TRUE(h.controller->enqueueImageForRender(solid(160, 90, 10)));
  EXPECT_TRUE(h.controller->enqueueImageForRender(solid(160, 90, 10)));
  // A stamp older than the last accepted one is refused and logged. An equal stamp, as in the call
  // just before, is accepted.
  EXPECT_FALSE(h.controller->enqueueImageForRender(solid(160, 90, 5)));
  EXPECT_TRUE(log.contains("Frame timestamp invalid: [5] < [10]"));
  // A null image is logged with time stamp 0, so it fails the same time-stamp check.
  EXPECT_FALSE(h.controller->enqueueImageForRender(nullptr));
  EXPECT_TRUE(log.contains("Frame timestamp invalid: [0] < [10]"));
  h.settle();
}

TEST(RenderController, FramesComeBackOneLateWithTheirDurations) {
  Harness h(true);
  h.enableViewNow();
  // Each frame's duration is the next stamp minus its own: 1000, 1500 and 100. The 3600 frame gets
  // no successor and so never comes back.
  const int64_t stamps[] = {1000, 2000, 3500, 3600};
  for (int64_t s : stamps) ASSERT_TRUE(h.controller->enqueueImageForRender(solid(160, 90, s)));
  ASSERT_TRUE(h.delegate->waitFor(3));
  h.settle();
  std::lock_guard lock(h.delegate->mutex);
  ASSERT_EQ(h.delegate->frames.size(), 3u);  // the newest waits for its successor
  const int64_t durations[] = {1000, 1500, 100};
  for (int i = 0; i < 3; ++i) {
    const auto& f = h.delegate->frames[i];
    EXPECT_EQ(f->frameTimeStamp(), MediaTime::make(stamps[i], 60000));
    EXPECT_EQ(f->frameDuration(), MediaTime::make(durations[i], 60000));
    EXPECT_EQ(f->width(), 160);
    EXPECT_EQ(f->height(), 90);
    EXPECT_EQ(f->cvPixelFormat(), kPixelFormatBGRA);
    // Length is bytesPerRow times the height; the row stride may be larger than 160 * 4.
    EXPECT_EQ(f->length(), f->bytesPerRow() * 90);
    EXPECT_FALSE(f->videoDisposable());
    ASSERT_TRUE(f->isValid());
    // Pure red in premultiplied BGRA means blue 0, red 255 and alpha 255.
    EXPECT_EQ(f->data[0], 0);  // pure red, premultiplied BGRA
    EXPECT_EQ(f->data[2], 255);
    EXPECT_EQ(f->data[3], 255);
  }
  EXPECT_EQ(h.controller->renderBacklog(), 0u);
}

TEST(RenderController, ViewOnlyControllersNeverCallTheirDelegate) {
  Harness h(false);
  auto display = std::make_shared<FakeDisplay>();
  h.controller->renderView()->setDisplay(display);
  h.enableViewNow();
  ASSERT_TRUE(h.controller->enqueueImageForRender(solid(64, 36, 1)));
  h.settle();
  // The 320 x 180 image is shown at the display's 64 x 36 drawable size.
  ASSERT_TRUE(h.controller->enqueueImageForRender(solid(320, 180, 2)));  // scaled to the drawable
  h.settle();
  EXPECT_EQ(h.delegate->calls, 0u);
  std::lock_guard lock(display->mutex);
  ASSERT_TRUE(display->shown);
  EXPECT_EQ(display->shown->width(), 64);
  EXPECT_EQ(display->shown->height(), 36);
}

TEST(RenderView, PoolFollowsTheImageSize) {
  LogCapture log;
  Harness h(true);
  h.enableViewNow();
  auto view = h.controller->renderView();
  // The fractional extent 1280.5 x 720.9 gives a 1281 x 720 buffer of 1281 * 720 * 4 = 3,688,320
  // bytes.
  ASSERT_TRUE(view->renderToPixelBuffer(solid(1280.5, 720.9, 1), false, h.delegate));
  EXPECT_EQ(view->videoFrameWidth(), 1281);
  EXPECT_EQ(view->videoFrameHeight(), 720);
  EXPECT_EQ(view->videoFrameSize(), 1281 * 720 * 4);
  std::weak_ptr<HXPixelBufferPool> first = view->bufferPool();
  ASSERT_TRUE(view->renderToPixelBuffer(solid(320, 180, 2), false, h.delegate));
  std::weak_ptr<HXPixelBufferPool> second = view->bufferPool();
  // The 100 x 50 image leads to a pool of 3840 x 2160, as the log messages checked below show.
  ASSERT_TRUE(view->renderToPixelBuffer(solid(100, 50, 3), false, h.delegate));  // too small
  h.settle();
  EXPECT_TRUE(log.contains("Invalid render view size of 0 x 0.  Default to max width, height"));
  EXPECT_TRUE(log.contains("Update video buffer size: [3840] x [2160] != videoFrame [320] x [180]"));
  EXPECT_EQ(view->videoFrameWidth(), 3840);
  // The first pool is released. The second is kept as oldBufferPool when the 3840 x 2160 pool
  // replaces it.
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(view->oldBufferPool(), second.lock());
  std::lock_guard lock(h.delegate->mutex);
  ASSERT_EQ(h.delegate->frames.size(), 3u);
  EXPECT_EQ(h.delegate->frames[0]->width(), 1281);
  // The small picture was scaled up to fill the whole buffer.
  const auto& big = h.delegate->frames[2];
  EXPECT_EQ(big->width(), 3840);
  // The bottom-right pixel of the 3840 x 2160 buffer is red, which shows the small image was
  // scaled over the whole buffer.
  const uint8_t* last = big->data + std::size_t(2159) * big->bytesPerRow() + 3839 * 4;
  EXPECT_EQ(last[2], 255);
}

TEST(RenderView, ThreeRendersInFlightThenTimeOut) {
  LogCapture log;
  Harness h(true, 50ms);
  h.enableViewNow();
  std::promise<void> release;
  // Completions stall inside the delegate, so none of the three renders finishes and frees its
  // slot.
  h.delegate->hold = release.get_future().share();  // completions stall in the delegate
  auto view = h.controller->renderView();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(view->renderToPixelBuffer(solid(160, 90, i), false, h.delegate));
  // The fourth render waits the 50 ms time-out for a slot, then gives up and logs.
  EXPECT_FALSE(view->renderToPixelBuffer(solid(160, 90, 4), false, h.delegate));
  EXPECT_TRUE(log.contains("renderToPixelBuffer: semaphore timeout"));
  release.set_value();
  h.settle();
  // Once the held completions run, their slots are free again and a new render is accepted.
  EXPECT_TRUE(view->renderToPixelBuffer(solid(160, 90, 5), false, h.delegate));
  h.settle();
}

TEST(RenderView, StoppedViewRefusesAtOnce) {
  Harness h(true);
  h.enableViewNow();
  auto view = h.controller->renderView();
  // After stopProgramView, both render paths return false, including for a null image.
  view->stopProgramView();
  EXPECT_FALSE(view->renderToPixelBuffer(solid(160, 90, 1), true, h.delegate));
  EXPECT_FALSE(view->renderToView(solid(160, 90, 1), h.delegate));
  EXPECT_FALSE(view->renderToPixelBuffer(nullptr, true, h.delegate));
}

TEST(PixelBufferPool, ReusesMemoryAndOutlivesItsPool) {
  auto pool = HXPixelBufferPool::create(8, 4);
  ASSERT_TRUE(pool);
  void* first = nullptr;
  {
    auto a = pool->createPixelBuffer();
    PixelBufferLock lock(a.get());
    // The address is read while the buffer is locked. When `a` goes out of scope, its memory goes
    // back to the pool.
    first = a->baseAddress();
  }
  auto b = pool->createPixelBuffer();
  PixelBufferLock lock(b.get());
  // The second buffer reuses the first buffer's memory, and the pool has allocated only one
  // buffer.
  EXPECT_EQ(b->baseAddress(), first);
  EXPECT_EQ(pool->buffersAllocated(), 1u);
  // Buffers handed out keep their memory after the pool is reset. The memset writes the full 8 * 4
  // * 4 bytes of `b`.
  pool.reset();  // b still valid; freed when it goes
  std::memset(b->baseAddress(), 0, 8 * 4 * 4);
  // A pool with width 0 is not created.
  EXPECT_FALSE(HXPixelBufferPool::create(0, 4));
}
