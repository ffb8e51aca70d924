// Frame pools sized from the frames a source really delivers.
#include "foundation/FramePoolSizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FrameBuffer.h"
#include "support/LogCapture.h"

namespace {

constexpr int32_t k4K = 4 * 3840 * 2160;
constexpr int32_t kSmall = 4 * 320 * 180;
constexpr int32_t kSmaller = 4 * 160 * 90;

// Block length the pool asks for a buffer of `size` bytes: whole pages plus three.
size_t blockLength(int32_t size) { return size_t(size) / 4096 * 4096 + 3 * 4096; }

// Makes pools whose blocks are counted and whose top-ups wait for drain().
class CountingFactory {
 public:
  FramePoolSizer::Factory factory() {
    return [this](const std::string& name, int32_t frameSize, int32_t count) {
      auto pool = FrameBuffer::create(name, frameSize, count, [this](size_t length) -> void* {
        std::lock_guard lock(mutex_);
        lengths_.push_back(length);
        void* block = nullptr;
        return posix_memalign(&block, 4096, length) == 0 ? block : nullptr;
      });
      if (pool) pool->setTopUpExecutor([this](std::function<void()> task) { tasks_.push_back(std::move(task)); });
      return pool;
    };
  }
  void drain() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }
  std::vector<size_t> lengths() {
    std::lock_guard lock(mutex_);
    return lengths_;
  }

 private:
  std::mutex mutex_;
  std::vector<size_t> lengths_;
  std::deque<std::function<void()>> tasks_;
};

// Plays a source delivering `frames` frames of `size` bytes, each held while the next
// `held` ones arrive (a consumer a few frames behind), then given back.
void deliver(FramePoolSizer& sizer, CountingFactory& memory, int32_t size, int frames, int held) {
  std::deque<std::pair<std::shared_ptr<FrameBuffer>, void*>> out;
  for (int i = 0; i < frames; ++i) {
    auto pool = sizer.poolForFrameSize(size);
    ASSERT_TRUE(pool);
    void* buffer = pool->getFrameBuffer(size);
    ASSERT_NE(buffer, nullptr) << i;
    out.emplace_back(pool, buffer);
    memory.drain();
    while (static_cast<int>(out.size()) > held) {
      out.front().first->releaseFrameBuffer(out.front().second, nullptr);
      out.pop_front();
    }
  }
  for (auto& [pool, buffer] : out) pool->releaseFrameBuffer(buffer, nullptr);
}

}  // namespace

TEST(FramePoolSizer, SmallFramesReuseBuffersSizedForThem) {
  CountingFactory memory;
  FramePoolSizer sizer("Cam:FrameBuffer", k4K, 90, memory.factory());
  EXPECT_FALSE(sizer.pool());
  deliver(sizer, memory, kSmall, 30, 3);
  const size_t warm = memory.lengths().size();
  deliver(sizer, memory, kSmall, 300, 3);
  // Nothing more is allocated once the pool has what a few frames in flight need.
  EXPECT_EQ(memory.lengths().size(), warm);
  EXPECT_LE(warm, 10u);
  for (size_t length : memory.lengths()) EXPECT_EQ(length, blockLength(kSmall));
  ASSERT_TRUE(sizer.pool());
  EXPECT_EQ(sizer.pool()->maxFrameSize(), kSmall);
  EXPECT_EQ(sizer.pool()->name(), "Cam:FrameBuffer");
  EXPECT_EQ(sizer.poolsMade(), 1);
}

TEST(FramePoolSizer, SizeChangeReplacesAndClosesThePool) {
  CountingFactory memory;
  FramePoolSizer sizer("Cam:FrameBuffer", k4K, 90, memory.factory());
  std::vector<std::shared_ptr<FrameBuffer>> told;
  sizer.setPoolChanged([&](const std::shared_ptr<FrameBuffer>& pool) { told.push_back(pool); });
  LogCapture logs;

  auto first = sizer.poolForFrameSize(kSmall);
  ASSERT_TRUE(first);
  void* held = first->getFrameBuffer(kSmall);  // a frame still on its way
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(sizer.poolForFrameSize(kSmall), first);

  auto second = sizer.poolForFrameSize(kSmaller);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->maxFrameSize(), kSmaller);
  EXPECT_EQ(told, (std::vector<std::shared_ptr<FrameBuffer>>{first, second}));
  EXPECT_TRUE(logs.contains("Cam:FrameBuffer: Frame size changed from 230400 to 57600 bytes: new frame pool"));
  // The old pool is closed: its idle buffers are gone and the held one is freed on return.
  EXPECT_EQ(first->framesAvailable(), 0);
  EXPECT_EQ(first->getFrameBuffer(kSmall), nullptr);
  EXPECT_EQ(first->framesConsumed(), 1);
  first->releaseFrameBuffer(held, nullptr);
  EXPECT_EQ(first->framesConsumed(), 0);

  // Back to the first size: a pool of that size again.
  auto third = sizer.poolForFrameSize(kSmall);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->maxFrameSize(), kSmall);
  EXPECT_EQ(sizer.pool(), third);
  EXPECT_EQ(sizer.poolsMade(), 3);
}

TEST(FramePoolSizer, SizesOutsideTheRangeAreRefusedAndLoggedOnce) {
  CountingFactory memory;
  FramePoolSizer sizer("Cam:FrameBuffer", k4K, 90, memory.factory());
  for (int32_t size : {0, -4, k4K + 1}) {
    SCOPED_TRACE(size);
    LogCapture logs;
    EXPECT_FALSE(sizer.poolForFrameSize(size));
    EXPECT_FALSE(sizer.poolForFrameSize(size));
    EXPECT_EQ(logs.count("Cam:FrameBuffer: Frame size " + std::to_string(size) + " outside the pool's range 1 - " +
                         std::to_string(k4K)),
              1);
  }
  EXPECT_EQ(sizer.poolsMade(), 0);
  EXPECT_TRUE(memory.lengths().empty());
  // The largest size is served.
  EXPECT_TRUE(sizer.poolForFrameSize(k4K));
}

TEST(FramePoolSizer, FailedPoolIsReportedAndTheCurrentOneKept) {
  bool fail = false;
  FramePoolSizer sizer("Cam:FrameBuffer", k4K, 4, [&](const std::string& name, int32_t size, int32_t count) {
    return fail ? nullptr : FrameBuffer::create(name, size, count);
  });
  auto pool = sizer.poolForFrameSize(kSmall);
  ASSERT_TRUE(pool);
  fail = true;
  LogCapture logs;
  EXPECT_FALSE(sizer.poolForFrameSize(kSmaller));
  EXPECT_TRUE(logs.contains("Cam:FrameBuffer: Unable to make a frame pool for frames of 57600 bytes"));
  EXPECT_EQ(sizer.pool(), pool);
  EXPECT_EQ(sizer.poolsMade(), 1);
}

TEST(FramePoolSizer, FrameCountGoesToTheCurrentAndLaterPools) {
  CountingFactory memory;
  FramePoolSizer sizer("Cam:FrameBuffer", k4K, 90, memory.factory());
  sizer.setFrameCount(12);
  auto first = sizer.poolForFrameSize(kSmall);
  EXPECT_EQ(first->maxQueueDepth(), 12);
  sizer.setFrameCount(30);
  EXPECT_EQ(first->maxQueueDepth(), 30);
  EXPECT_EQ(sizer.frameCount(), 30);
  EXPECT_EQ(sizer.poolForFrameSize(kSmaller)->maxQueueDepth(), 30);
}
