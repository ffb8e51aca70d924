// Program compositing at 1920 x 1080 BGRA on one core, each case reported as a ratio
// to one memcpy of the output frame measured in the same run ("x_memcpy"). Times are
// the thread's processor time, so that other work on a shared machine does not count:
//   Overlay    a camera frame with a full-frame overlay over it, every pixel partly
//              transparent (the worst case)
//   OverlaySparse  the same with a typical overlay: clear but for a lower-third banner
//   PiP        a camera frame with a 640 x 360 picture-in-picture shrunk from 1080p
//   Letterbox  a 4:3 camera (1280 x 960) enlarged to 1440 x 1080 between black bars
//   AllThree   one program frame holding all three: the target is x_memcpy <= 5
//   Lanczos720p  scale quality 5: a 1280 x 720 BGRA picture resampled to 1920 x 1080
//              with the Lanczos filter (against Upscale720p, the default bilinear)
//   VideoLanczos720p  the same from a 2vuy camera frame (against VideoUpscale720p)
//   OverlayManagerPass  a camera frame through the overlay manager's overlay and
//              watermark passes (the full-frame overlay above and a pre-broadcast
//              notice), recipe building included; "added_x_memcpy" is its cost above
//              drawing the camera frame alone: the target is about 3. /1: the overlay
//              pass only, /2: the watermark pass only
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

#include "foundation/HXColor.h"
#include "mixer/CompositeImage.h"
#include "mixer/ImageRenderer.h"
#include "mixer/NZImage.h"
#include "overlays/HXOverlayManager.h"
#include "overlays/HXWatermarkManager.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PixelBuffer.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// alpha 255: opaque; 0: alpha varying along x; 1: clear but for the lower third.
std::shared_ptr<Image> makeImage(int w, int h, uint8_t alpha, uint8_t seed) {
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pb.get());
  auto* base = static_cast<uint8_t*>(pb->baseAddress());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = base + std::size_t(y) * pb->bytesPerRow();
    for (int x = 0; x < w; ++x) {
      // Premultiplied: colour never above alpha; the overlay's alpha varies along x.
      uint8_t a = alpha == 255 ? 255 : uint8_t((x * 7 + y) % 256);
      if (alpha == 1) a = (y > h * 2 / 3 && y < h * 5 / 6) ? uint8_t(200 + x % 56) : 0;
      row[x * 4 + 0] = uint8_t(std::min<int>(a, (x + seed) & 0xff));
      row[x * 4 + 1] = uint8_t(std::min<int>(a, (y + seed) & 0xff));
      row[x * 4 + 2] = uint8_t(std::min<int>(a, (x ^ y) & 0xff));
      row[x * 4 + 3] = a;
    }
  }
  return std::make_shared<Image>(Image{pb, Rect2D::make(0, 0, w, h)});
}

// A 2vuy (UYVY) camera frame, as capture delivers it.
std::shared_ptr<Image> makeVideoImage(int w, int h) {
  auto pb = PixelBuffer::create(w, h, kPixelFormat2vuy);
  PixelBufferLock lock(pb.get());
  auto* base = static_cast<uint8_t*>(pb->baseAddress());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = base + std::size_t(y) * pb->bytesPerRow();
    for (int x = 0; x < w; ++x) {
      row[x * 2] = uint8_t(x % 2 ? 128 + (y & 63) : 128 + (x & 63));
      row[x * 2 + 1] = uint8_t(16 + (x * 3 + y) % 220);
    }
  }
  return std::make_shared<Image>(Image{pb, Rect2D::make(0, 0, w, h)});
}

struct Scene {
  // Camera pictures are declared opaque, as the mixer does for captured frames.
  CompositeImagePtr camera = CompositeImage::withImage(makeImage(kW, kH, 255, 1), true);
  CompositeImagePtr overlay = CompositeImage::withImage(makeImage(kW, kH, 0, 2));
  CompositeImagePtr pip = CompositeImage::withImage(makeImage(kW, kH, 255, 3), true)
                              ->scaled(640.0 / kW, 360.0 / kH)
                              ->translated(kW - 640 - 40, kH - 360 - 40);
  CompositeImagePtr black = CompositeImage::withColor(HXColor::black(), Rect2D::make(0, 0, kW, kH));
  CompositeImagePtr narrow = CompositeImage::withImage(makeImage(1280, 960, 255, 4), true)
                                 ->scaled(1440.0 / 1280, 1080.0 / 960)
                                 ->translated(240, 0);
  CompositeImagePtr sparse = CompositeImage::withImage(makeImage(kW, kH, 1, 5));
  CompositeImagePtr overlayCase = overlay->sourceOver(camera);
  CompositeImagePtr sparseCase = sparse->sourceOver(camera);
  CompositeImagePtr pipCase = pip->sourceOver(camera);
  CompositeImagePtr letterboxCase = narrow->sourceOver(black);
  CompositeImagePtr allThree = overlay->sourceOver(pip->sourceOver(narrow->sourceOver(black)));
  CompositeImagePtr camera720 = CompositeImage::withImage(makeImage(1280, 720, 255, 6), true);
  CompositeImagePtr upscaleCase = camera720->scaled(1.5, 1.5);
  CompositeImagePtr lanczosCase = camera720->lanczosScaled(1.5, 1.5);
  CompositeImagePtr video720 = CompositeImage::withImage(makeVideoImage(1280, 720), true);
  CompositeImagePtr videoUpscaleCase = video720->scaled(1.5, 1.5);
  CompositeImagePtr videoLanczosCase = video720->lanczosScaled(1.5, 1.5);
};

Scene& scene() {
  static Scene* s = [] {
    Log::setLevel(LogLevel::Error);
    return new Scene();
  }();
  return *s;
}

// Processor time of the calling thread, in seconds.
double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Mean seconds of one memcpy of a 1080p BGRA frame, warm buffers.
double memcpySeconds() {
  static std::vector<uint8_t> a(std::size_t(kW) * kH * 4, 1), b(a.size(), 2);
  std::memcpy(b.data(), a.data(), a.size());
  constexpr int kRuns = 50;
  const double start = threadSeconds();
  for (int i = 0; i < kRuns; ++i) {
    a[std::size_t(i)] = uint8_t(i);
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  return (threadSeconds() - start) / kRuns;
}

void runCase(benchmark::State& state, const CompositeImagePtr& recipe) {
  auto target = PixelBuffer::create(kW, kH, kPixelFormatBGRA);
  ImageRenderer renderer;
  renderer.render(*recipe, *target);  // warm-up: scratch memory and caches
  const double copy = memcpySeconds();
  double total = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    renderer.render(*recipe, *target);
    benchmark::ClobberMemory();
    total += threadSeconds() - start;
  }
  const double perFrame = total / double(state.iterations());
  state.counters["x_memcpy"] = perFrame / copy;
  state.counters["memcpy_ms"] = copy * 1e3;
}

void BM_Memcpy1080p(benchmark::State& state) {
  std::vector<uint8_t> a(std::size_t(kW) * kH * 4, 1), b(a.size(), 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
void BM_Overlay(benchmark::State& state) { runCase(state, scene().overlayCase); }
void BM_OverlaySparse(benchmark::State& state) { runCase(state, scene().sparseCase); }
void BM_PiP(benchmark::State& state) { runCase(state, scene().pipCase); }
void BM_Letterbox(benchmark::State& state) { runCase(state, scene().letterboxCase); }
void BM_AllThree(benchmark::State& state) { runCase(state, scene().allThree); }
void BM_Upscale720p(benchmark::State& state) { runCase(state, scene().upscaleCase); }
void BM_Lanczos720p(benchmark::State& state) { runCase(state, scene().lanczosCase); }
void BM_VideoUpscale720p(benchmark::State& state) { runCase(state, scene().videoUpscaleCase); }
void BM_VideoLanczos720p(benchmark::State& state) { runCase(state, scene().videoLanczosCase); }

// One page on air holding the full-frame overlay, and a rendered pre-broadcast notice.
class BenchPage : public HXOverlayViewControllerProtocol {
 public:
  OverlayList getRenderedOverlays() override {
    if (given_) return nullptr;
    given_ = true;
    return std::make_shared<std::vector<std::shared_ptr<NZImage>>>(
        std::vector<std::shared_ptr<NZImage>>{std::make_shared<NZImage>(scene().overlay)});
  }
  bool addSelectedOverlaysToActive() override { return true; }
  void clearActiveOverlays() override {}

 private:
  bool given_ = false;
};

class BenchNotice : public HXWatermarkNoticeViewsProtocol {
 public:
  void setViewHidden(int32_t, bool) override {}
  void setCountdownText(const std::string&) override {}
  Rendering renderView(int32_t) override { return {makeImage(560, 100, 255, 7), 560}; }
};

void BM_OverlayManagerPass(benchmark::State& state) {
  HXWatermarkManager::Environment we;
  we.makeViews = [] { return std::make_shared<BenchNotice>(); };
  we.onMain = [](std::function<void()> work) { work(); };
  we.onBackground = [](std::function<void()> work) { work(); };
  auto watermarks = HXWatermarkManager::create(std::move(we));
  watermarks->addWatermark(HXWatermarkManager::kHXWatermarkTypePrebroadcast);
  NotificationCenter center;
  HXOverlayManager::Environment oe;
  oe.notificationCenter = &center;
  oe.watermarkManager = watermarks;
  auto overlays = HXOverlayManager::create(std::move(oe));
  auto page = std::make_shared<BenchPage>();
  overlays->setOverlayVC(page);
  overlays->enableSourceForOverlay(1);
  overlays->addSelectedOverlays();
  // Argument: 0 both passes, 1 the overlay pass only, 2 the watermark pass only.
  const int64_t which = state.range(0);
  const auto pass = [&] {
    auto picture = which == 2 ? scene().camera : overlays->addOverlayToImage(scene().camera, kW, kH, 1);
    return which == 1 ? picture : overlays->addWatermarkToImage(picture, kW, kH);
  };

  auto target = PixelBuffer::create(kW, kH, kPixelFormatBGRA);
  ImageRenderer renderer;
  renderer.render(*pass(), *target);
  renderer.render(*scene().camera, *target);
  const double copy = memcpySeconds();
  double total = 0, plain = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    renderer.render(*scene().camera, *target);  // the frame without the passes
    benchmark::ClobberMemory();
    const double mid = threadSeconds();
    renderer.render(*pass(), *target);
    benchmark::ClobberMemory();
    const double end = threadSeconds();
    plain += mid - start;
    total += end - mid;
  }
  const double n = double(state.iterations());
  state.counters["x_memcpy"] = total / n / copy;
  state.counters["added_x_memcpy"] = (total - plain) / n / copy;
  state.counters["memcpy_ms"] = copy * 1e3;
}

}  // namespace

BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlaySparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PiP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Letterbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllThree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upscale720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoUpscale720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoLanczos720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayManagerPass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
