// Steady-state frame buffer traffic: taking and giving back 1080p frames from several
// threads, next to a memcpy of one such frame. After warm-up the pool must allocate
// nothing: "blockAllocs" counts frame blocks made by the pool, "heapAllocs" every
// operator new in the process, both over the timed loop of thread 0's run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/FrameBuffer.h"
#include "platform/Log.h"

namespace {

constexpr int32_t k1080p = 1920 * 1080 * 2;
constexpr int32_t kFrames = 16;  // above the largest thread count below

std::atomic<int64_t> gBlocks{0};
std::atomic<int64_t> gHeapAllocs{0};

FrameBuffer& warmPool() {
  static std::shared_ptr<FrameBuffer> pool = [] {
    Log::setLevel(LogLevel::Error);
    auto made = FrameBuffer::create("Bench 1080p", k1080p, kFrames, [](size_t length) -> void* {
      gBlocks.fetch_add(1, std::memory_order_relaxed);
      void* block = nullptr;
      return posix_memalign(&block, FrameBuffer::kPageBytes, length) == 0 ? block : nullptr;
    });
    // Warm-up: grow to the frame count, where the background top-up stops for good.
    std::vector<void*> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(made->getFrameBuffer(k1080p));
    for (void* frame : frames) made->releaseFrameBuffer(frame, nullptr);
    return made;
  }();
  return *pool;
}

void BM_FrameBufferTakeAndGiveBack1080p(benchmark::State& state) {
  FrameBuffer& pool = warmPool();
  const int64_t blocksBefore = gBlocks.load();
  const int64_t heapBefore = gHeapAllocs.load();
  for (auto _ : state) {
    void* frame = pool.getFrameBuffer(k1080p);
    if (frame == nullptr) {
      state.SkipWithError("pool refused a frame");
      break;
    }
    benchmark::DoNotOptimize(frame);
    pool.releaseFrameBuffer(frame, nullptr);
  }
  // Read before the counters map allocates its own entries.
  const int64_t blocks = gBlocks.load() - blocksBefore;
  const int64_t heap = gHeapAllocs.load() - heapBefore;
  if (state.thread_index() == 0) {
    state.counters["blockAllocs"] = static_cast<double>(blocks);
    state.counters["heapAllocs"] = static_cast<double>(heap);
    state.counters["framesConsumed"] = pool.framesConsumed();
  }
}
BENCHMARK(BM_FrameBufferTakeAndGiveBack1080p)->ThreadRange(1, 8)->UseRealTime();

void BM_MemcpyFrame1080p(benchmark::State& state) {
  std::vector<uint8_t> source(k1080p, 0x5A);
  std::vector<uint8_t> target(k1080p);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{k1080p});
}
BENCHMARK(BM_MemcpyFrame1080p)->UseRealTime();

}  // namespace

// Counts every heap allocation of the process so the steady state can show none.
// (GCC sees the malloc/free pair inlined behind new/delete and warns of a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  gHeapAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
