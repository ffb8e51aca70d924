// Frame converter overhead: our wrapper against the bare libswscale call on the same
// buffers, for the conversions the mixer and outputs run per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "foundation/HXVideoFrame.h"
#include "foundation/SWScaleAPI.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"

namespace {

// Every benchmark here converts the same 1920x1080 input; only the output size varies, as set by
// `sizes`.
constexpr int kInW = 1920, kInH = 1080;

// Owns both sides of the conversion: a packed input of 2 bytes per pixel (1920 * 2 * 1080 =
// 4,147,200 bytes) and a BGRA output of 4 bytes per pixel, e.g. 1280 * 4 * 720 = 3,686,400 bytes.
struct Buffers {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  Buffers(int outW, int outH)
      : input(static_cast<size_t>(kInW) * 2 * kInH), output(static_cast<size_t>(outW) * 4 * outH) {
    // Fills the input with a varying byte pattern rather than zeros, so the scaler reads
    // non-uniform data.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>((i * 31) ^ (i >> 11));
  }
  // `frame` over the input: 1920x1080 2vuy.
  void describeInput(HXVideoFrame& frame) {
    // The frame only points into `input`; the caller must keep this `Buffers` alive while the
    // frame is used.
    frame.data = input.data();
    frame.setWidth(kInW);
    frame.setHeight(kInH);
    frame.setBytesPerRow(kInW * 2);
    frame.setLength(kInW * 2 * kInH);
    frame.setCvPixelFormat(kPixelFormat2vuy);
    frame.setBytesPerPixel(2);
  }
};

void quietLogs() { Log::setLevel(LogLevel::Error); }

// The bare call: one context, sws_scale per frame.
void BM_BareSwsScale(benchmark::State& state) {
  const int outW = static_cast<int>(state.range(0)), outH = static_cast<int>(state.range(1));
  Buffers b(outW, outH);
  // The context is built once, outside the timed loop, so this measures sws_scale alone. UYVY422
  // is the libswscale name for the 2vuy packed layout.
  SwsContext* ctx = sws_getContext(kInW, kInH, AV_PIX_FMT_UYVY422, outW, outH, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  // Both formats are single packed planes, so only slot 0 is set; strides are bytes per row, e.g.
  // 3840 in and 5120 out for 1280 wide.
  const uint8_t* src[4] = {b.input.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {kInW * 2, 0, 0, 0};
  uint8_t* dst[4] = {b.output.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {outW * 4, 0, 0, 0};
  for (auto _ : state) {
    // Converts all 1080 input rows in one call; the returned row count is kept alive only so the
    // call is not optimised away.
    int rows = sws_scale(ctx, src, srcStride, 0, kInH, dst, dstStride);
    benchmark::DoNotOptimize(rows);
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations());
}

// The frame-driven path, described anew every frame as a frame does.
void BM_WrapperConvertFrame(benchmark::State& state) {
  quietLogs();
  const int outW = static_cast<int>(state.range(0)), outH = static_cast<int>(state.range(1));
  Buffers b(outW, outH);
  // One converter reused across iterations while every parameter is set again each frame; the
  // "contexts" counter then shows how many scaler contexts that reuse actually creates.
  SWScaleAPI converter;
  for (auto _ : state) {
    converter.setInputSize({kInW, kInH});
    converter.setInputFormat(static_cast<int32_t>(kPixelFormat2vuy));
    converter.setInputLineSize(kInW * 2);
    converter.setInputBuffer(b.input.data());
    converter.setOutputSize({double(outW), double(outH)});
    converter.setOutputFormat(static_cast<int32_t>(kPixelFormatBGRA));
    converter.setScalingQuality(SWScaleAPI::kQualityLow);
    converter.setOutputBuffer(b.output.data());
    bool ok = converter.convertFrame();
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.counters["contexts"] = static_cast<double>(converter.contextsCreated());
  state.SetItemsProcessed(state.iterations());
}

// A frame converted into caller memory (outputs, thumbnails).
void BM_WrapperConvertVideoFrame(benchmark::State& state) {
  quietLogs();
  const int outW = static_cast<int>(state.range(0)), outH = static_cast<int>(state.range(1));
  Buffers b(outW, outH);
  // Described once before the loop; the pointer is cleared after the loop, before `frame` and `b`
  // go out of scope.
  HXVideoFrame frame;
  b.describeInput(frame);
  SWScaleAPI converter;
  for (auto _ : state) {
    auto out = converter.convertVideoFrame(frame, b.output.data(), kPixelFormatBGRA,
                                           Rect2D::make(0, 0, outW, outH));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  frame.data = nullptr;
  state.counters["contexts"] = static_cast<double>(converter.contextsCreated());
  state.SetItemsProcessed(state.iterations());
}

// The whole in-place frame conversion into caller memory, converter lent by the holder.
void BM_WrapperFrameConvertToSize(benchmark::State& state) {
  quietLogs();
  const int outW = static_cast<int>(state.range(0)), outH = static_cast<int>(state.range(1));
  Buffers b(outW, outH);
  // A fresh frame is built every iteration and borrows this shared converter, so frame setup is
  // inside the timed loop.
  auto converter = std::make_shared<SWScaleAPI>();
  for (auto _ : state) {
    HXVideoFrame frame;
    b.describeInput(frame);
    frame.setFrameConverter(converter);
    bool ok = frame.convertFrameToSize({double(outW), double(outH)}, kPixelFormatBGRA,
                                       SWScaleAPI::kQualityLow, b.output.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Each wrapper and the bare call run at 1280x720 and 1920x1080 output, reported in milliseconds.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_BareSwsScale)->Apply(sizes);
BENCHMARK(BM_WrapperConvertFrame)->Apply(sizes);
BENCHMARK(BM_WrapperConvertVideoFrame)->Apply(sizes);
BENCHMARK(BM_WrapperFrameConvertToSize)->Apply(sizes);

BENCHMARK_MAIN();
