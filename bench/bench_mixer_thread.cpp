// The video mixer composing a 1920 x 1080 program at 60 fps from four live sources
// (camera 1 live at 1080p, camera 2 feeding a picture-in-picture, cameras 3 and 4
// delivering 720p frames that are not on air), through the real renderer to the
// fan-out. Reported per program frame:
//   x_memcpy        process CPU time (mixer, render and completion threads) as a ratio
//                   to one memcpy of a 1080p BGRA frame measured in the same run
//   latency_frames  frames from the slot hand-over of the live frame to its arrival in
//                   the encoder hand-off array, beyond the renderer's designed one-frame
//                   delay (target: at most one frame)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "../tests/mixer/MixerTestSupport.h"
#include "foundation/HXVideoFrame.h"
#include "mixer/HXFrameRequester.h"
#include "mixer/HXRenderController.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kFramesPerIteration = 120;
constexpr auto kFrameInterval = std::chrono::microseconds(16667);

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::shared_ptr<PixelBuffer> solid(int w, int h, uint8_t v) {
  auto pb = PixelBuffer::create(w, h, kPixelFormatBGRA);
  PixelBufferLock lock(pb.get());
  std::memset(pb->baseAddress(), v, pb->dataSize());
  return pb;
}

// Seconds of one 1080p BGRA copy, best of a few.
double memcpySeconds() {
  std::vector<uint8_t> a(size_t(kW) * kH * 4, 1), b(a.size());
  double best = 1e9;
  for (int i = 0; i < 50; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

struct Rig {
  MixerTestEnv env;
  std::shared_ptr<HXVideoMixer> mixer;
  std::shared_ptr<PixelBuffer> pixels1080 = solid(kW, kH, 90);
  std::shared_ptr<PixelBuffer> pixels720 = solid(1280, 720, 160);
  std::shared_ptr<DispatchQueue> renderQueue = DispatchQueue::serial("bench.render");
  std::shared_ptr<DispatchQueue> completion = DispatchQueue::serial("bench.render.complete");

  Rig() {
    auto e = env.mixerEnvironment();
    e.attachPipManager = {};
    e.updatePipSources = {};
    e.onMain = [](std::function<void()> work) { work(); };
    e.makeRenderer = [this] {
      HXRenderController::Environment r;
      r.renderQueue = renderQueue;
      r.view.completionQueue = completion;
      return HXRenderController::create(Rect2D::make(0, 0, kW, kH), r);
    };
    HXFrameRequester::Environment fr;
    fr.notificationCenter = &env.center;
    e.frameRequester = HXFrameRequester::create(fr);
    mixer = HXVideoMixer::create(e);
    DispatchQueue::drainMain();  // enables the render view
    mixer->setActiveInput(1);
  }

  std::shared_ptr<HXVideoFrame> frame(int32_t source, int64_t tick) {
    auto f = std::make_shared<HXVideoFrame>();
    f->pixelBufferRef = source == 1 ? pixels1080 : pixels720;
    f->setWidth(f->pixelBufferRef->width());
    f->setHeight(f->pixelBufferRef->height());
    f->setCvPixelFormat(kPixelFormatBGRA);
    f->setSourceID(source);
    f->setPipActive(source == 2);
    f->setFrameTimeStamp(MediaTime::make(tick, 60));
    return f;
  }
};

void BM_MixerThread(benchmark::State& state) {
  Log::setLevel(LogLevel::Error);
  Rig rig;
  const double copy = memcpySeconds();
  int64_t tick = 1;
  double cpu = 0, latency = 0;
  int64_t frames = 0, delivered = 0;
  std::map<int64_t, std::chrono::steady_clock::time_point> composedAt;  // live frame tick -> compose time
  for (auto _ : state) {
    const double cpu0 = processCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerIteration; ++i, ++tick) {
      for (int32_t source = 1; source <= 4; ++source) {
        rig.mixer->composeFrameForTest(rig.frame(source, tick), rig.mixer->getObjectForEnum(source));
      }
      composedAt[tick] = std::chrono::steady_clock::now();
      next += kFrameInterval;
      // Until the next frame is due, watch the hand-off array every 0.5 ms.
      while (std::chrono::steady_clock::now() < next) {
        while (auto taken = rig.mixer->encoderVideoArray().tryPop()) {
          const auto& out = *taken;
          const auto it = composedAt.find(out->frameTimeStamp().value);
          if (it == composedAt.end()) continue;
          // One frame late by design: anything beyond that is added latency.
          const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second) /
                                std::chrono::duration<double>(kFrameInterval);
          latency += waited - 1.0;
          ++delivered;
          composedAt.erase(composedAt.begin(), std::next(it));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    cpu += processCpuSeconds() - cpu0;
    frames += kFramesPerIteration;
  }
  rig.renderQueue->sync([] {});
  rig.completion->sync([] {});
  state.counters["x_memcpy"] = cpu / double(frames) / copy;
  state.counters["latency_frames"] = delivered ? latency / double(delivered) : -1;
  state.counters["delivered"] = double(delivered) / double(frames);
}
BENCHMARK(BM_MixerThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
