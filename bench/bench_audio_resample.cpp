// One device's audio path on its queue: 512-sample stereo blocks resampled to 1024-sample
// 48 kHz blocks, at the common capture rates. items/s is input samples per second per
// channel; anything far above 48000 leaves the queue idle most of the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "foundation/AudioBufferList.h"
#include "foundation/HXAudioResample.h"
#include "foundation/SampleData.h"
#include "platform/Log.h"

namespace {

constexpr int32_t kFrames = 512;

std::unique_ptr<SampleData> makeBlock(double rate) {
  auto block = std::make_unique<SampleData>();
  block->bufferList = allocateAudioBufferListHeader(2);
  for (int c = 0; c < 2; ++c) {
    auto* samples = static_cast<float*>(std::malloc(kFrames * sizeof(float)));
    for (int i = 0; i < kFrames; ++i) samples[i] = float(0.5 * std::sin(0.07 * i + c));
    block->bufferList->buffers[c] = {1, kFrames * sizeof(float), samples};
  }
  block->setNumSamples(kFrames);
  block->audioDescription()->setSampleRate(rate);
  block->setIsValid(true);
  return block;
}

void BM_ResampleForAACEncoder(benchmark::State& state) {
  Log::setLevel(LogLevel::Error);
  const double rate = double(state.range(0));
  HXAudioResample resampler;
  resampler.setOutputSampleRate(48000);
  auto block = makeBlock(rate);
  size_t blocksOut = 0;
  for (auto _ : state) {
    auto out = resampler.resampleForAACEncoder(block.get());
    blocksOut += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["blocksOut"] = double(blocksOut);
}

}  // namespace

BENCHMARK(BM_ResampleForAACEncoder)->Arg(44100)->Arg(32000)->Arg(48000)->Arg(96000);

BENCHMARK_MAIN();
