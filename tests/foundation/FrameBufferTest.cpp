/*
 * Tests FrameBuffer, a pool of page-aligned frame buffers. create pre-allocates idle buffers into
 * a ring, and getFrameBuffer takes one from the ring or allocates in line. releaseFrameBuffer puts
 * a buffer back in the ring, frees it, or passes it to a release delegate, and top-up work sent to
 * an executor refills the ring. framesConsumed counts every buffer made and not yet freed;
 * framesAvailable counts the idle ones. The fixture routes top-ups to a ManualQueue so that tests
 * decide when they run, tracks every buffer taken so TearDown can return it, and captures the log.
 */
#include "foundation/FrameBuffer.h"

#include "platform/DispatchQueue.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 1920 × 1080 × 2 = 4147200 bytes, a size that is not a multiple of the 4096-byte page.
constexpr int32_t k1080p = 1920 * 1080 * 2;

// Top-up work held until the test runs it.
class ManualQueue {
 public:
  // Tasks are only queued here; nothing runs until drain().
  FrameBuffer::Executor executor() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    };
  }
  // Takes one task at a time and runs it with the lock released, so a task may queue follow-ups
  // that the same call also runs; returns how many ran.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }
  size_t pending() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Forwards top-up work to the global background queue and lets the test wait until
// every chain has ended.
class BackgroundQueue {
 public:
  // pending_ rises when a task is handed over and falls only after the task ran, so a chain of
  // top-ups stays above zero until its last link ends.
  FrameBuffer::Executor executor() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex_);
        ++pending_;
      }
      DispatchQueue::global(DispatchQueue::QoS::Background)->async([this, task = std::move(task)] {
        task();  // a follow-up is counted before this one is uncounted
        std::lock_guard lock(mutex_);
        --pending_;
        done_.notify_all();
      });
    };
  }
  // Waits up to 30 seconds for pending_ to reach zero; false means top-ups were still running.
  bool waitIdle() {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, 30s, [this] { return pending_ == 0; });
  }
  // Waiting here keeps queued tasks from touching this object after it is destroyed.
  ~BackgroundQueue() { waitIdle(); }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int pending_ = 0;
};

// Default allocation, with a count of blocks and lengths, failing on request.
class TestAllocator {
 public:
  // Records every requested length, failed ones included, and returns page-aligned blocks; with
  // failFrom = n, call n + 1 and every later call returns nullptr.
  FrameBuffer::Allocator allocator() {
    return [this](size_t length) -> void* {
      lengths.push_back(length);
      if (failFrom >= 0 && static_cast<int>(lengths.size()) > failFrom) return nullptr;
      void* block = nullptr;
      return posix_memalign(&block, 4096, length) == 0 ? block : nullptr;
    };
  }
  int failFrom = -1;  // calls after this many fail
  std::vector<size_t> lengths;
};

class FrameBufferTest : public ::testing::Test {
 protected:
  // Pins the log level to Info and restores the previous level afterwards, so the messages the
  // tests expect reach the capture.
  void SetUp() override {
    saved_ = Log::level();
    Log::setLevel(LogLevel::Info);
  }
  void TearDown() override {
    // Buffers still out at the end go back to their pools, so the pools can free them.
    for (auto& [pool, buffer] : out_) pool->releaseFrameBuffer(buffer, nullptr);
    Log::setLevel(saved_);
  }

  // Every pool made here sends its top-ups to queue_, so none of them runs until a test drains it.
  std::shared_ptr<FrameBuffer> makePool(const std::string& name, int32_t frameSize, int32_t count) {
    auto pool = FrameBuffer::create(name, frameSize, count);
    if (pool) pool->setTopUpExecutor(queue_.executor());
    return pool;
  }
  // Takes a buffer that TearDown gives back unless the test does.
  void* take(const std::shared_ptr<FrameBuffer>& pool, int32_t size) {
    void* buffer = pool->getFrameBuffer(size);
    if (buffer != nullptr) out_.emplace_back(pool, buffer);
    return buffer;
  }
  void giveBack(const std::shared_ptr<FrameBuffer>& pool, void* buffer) {
    // Stops tracking the buffer first, so TearDown does not release it a second time.
    std::erase(out_, std::make_pair(pool, buffer));
    pool->releaseFrameBuffer(buffer, nullptr);
  }
  void giveBackAll() {
    // Moves the list out before releasing, which leaves out_ empty.
    auto out = std::move(out_);
    out_.clear();
    for (auto& [pool, buffer] : out) pool->releaseFrameBuffer(buffer, nullptr);
  }

  ManualQueue queue_;
  LogCapture log_;
  std::vector<std::pair<std::shared_ptr<FrameBuffer>, void*>> out_;
  LogLevel saved_{};
};

// Records each release the pool passes on, with its data and its reference.
class RecordingDelegate : public HXMemControllerProtocol {
 public:
  void releaseFrameBuffer(void* data, void* releaseRef) override { calls.emplace_back(data, releaseRef); }
  std::vector<std::pair<void*, void*>> calls;
};

}  // namespace

// Only min(count, 5) buffers are made up front, so count 60 starts with 5 idle; minQueueDepth is
// that idle target and maxQueueDepth is the frame count.
TEST_F(FrameBufferTest, PreAllocatesUpToFiveBuffers) {
  struct Case {
    int32_t count;
    int32_t idle;
  };
  for (const Case& c : {Case{1, 1}, Case{3, 3}, Case{5, 5}, Case{60, 5}}) {
    SCOPED_TRACE(c.count);
    log_.clear();
    auto pool = makePool("Cam", 4096, c.count);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->framesAvailable(), c.idle);
    EXPECT_EQ(pool->framesConsumed(), c.idle);
    EXPECT_EQ(pool->minQueueDepth(), c.idle);
    EXPECT_EQ(pool->maxQueueDepth(), c.count);
    EXPECT_EQ(pool->maxFrameSize(), 4096);
    EXPECT_EQ(pool->maxBufferGrowth(), 2.0f);
    EXPECT_TRUE(pool->allowDynamicResize());
    EXPECT_TRUE(log_.contains("Cam: Initialize new frame buffer of size 4096 and count " +
                              std::to_string(c.count)));
  }
}

TEST_F(FrameBufferTest, FailedPreAllocationYieldsNoPoolAndFreesWhatItMade) {
  TestAllocator memory;
  // The third allocation fails, so create returns no pool after three calls, and the log names
  // index 2.
  memory.failFrom = 2;
  auto pool = FrameBuffer::create("Cam", 4096, 3, memory.allocator());
  EXPECT_FALSE(pool);
  EXPECT_EQ(memory.lengths.size(), 3u);
  EXPECT_TRUE(log_.contains("Cam: Unable to allocate frame buffer of size:[4096] length:[3] index:[2] "));
  // Leak checking under ASan proves the first two blocks were freed.
}

TEST_F(FrameBufferTest, BufferLayout) {
  struct Case {
    int32_t size;
    size_t length;
  };
  // The length asked of the allocator for each frame size; every size from 4096 to 8191 gets the
  // same 16384 bytes.
  for (const Case& c : {Case{4096, 16384}, Case{4097, 16384}, Case{8191, 16384}, Case{k1080p, 4157440}}) {
    SCOPED_TRACE(c.size);
    TestAllocator memory;
    auto pool = FrameBuffer::create("Cam", c.size, 1, memory.allocator());
    ASSERT_TRUE(pool);
    ASSERT_EQ(memory.lengths, std::vector<size_t>{c.length});
    auto* data = static_cast<uint8_t*>(take(pool, c.size));
    ASSERT_NE(data, nullptr);
    // The data must start on a page boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4096, 0u);
    // infoForData finds the buffer's record from its data address; a fresh buffer has index 0, no
    // reservation, no expiry mark, and the requested size.
    const BufferInfo* info = FrameBuffer::infoForData(data);
    EXPECT_EQ(info->data, data);
    EXPECT_EQ(info->size, c.size);
    EXPECT_EQ(info->reserved, 0);
    EXPECT_EQ(info->index, 0);
    EXPECT_EQ(info->expired, 0);
    // The frame and a spare page behind it are ours (ASan checks the bounds).
    std::memset(data, 0xA5, static_cast<size_t>(c.size) + 4096);
    giveBackAll();
  }
}

TEST_F(FrameBufferTest, RequestSizeLimit) {
  auto pool = makePool("Cam", 8192, 2);
  void* exact = take(pool, 8192);
  EXPECT_NE(exact, nullptr);
  // One byte over maxFrameSize is refused, and the pool still holds only its two pre-allocated
  // buffers.
  EXPECT_EQ(take(pool, 8193), nullptr);
  EXPECT_TRUE(log_.contains("Cam: Requested buffer too large.  8193 > 8192"));
  EXPECT_EQ(pool->framesConsumed(), 2);
}

// Frame count 2 with growth 2.0 allows 4 buffers in all: the two idle ones, then two made in line,
// then a fifth request refused without a log line.
TEST_F(FrameBufferTest, CeilingRefusesWithoutAllocating) {
  auto pool = makePool("Cam", 4096, 2);
  take(pool, 4096);
  take(pool, 4096);
  ASSERT_EQ(pool->framesAvailable(), 0);
  // 2 out, then 3 out: below the ceiling of 2.0 x 2, each request allocates in line.
  for (int out = 2; out < 4; ++out) {
    log_.clear();
    EXPECT_NE(take(pool, 4096), nullptr);
    EXPECT_EQ(log_.count("Cam: Allocating buffer in line"), 1);
    EXPECT_EQ(pool->framesConsumed(), out + 1);
  }
  log_.clear();
  EXPECT_EQ(take(pool, 4096), nullptr);
  EXPECT_EQ(pool->framesConsumed(), 4);
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(queue_.pending(), 0u);  // no top-up at or past the frame count
}

// Growth is raised to 3.0 (ceiling 30) to take more buffers, then cut to 2.0 (ceiling 20). A
// buffer returned while 21 exist is freed, bringing the count to 20; one returned while 20 exist
// goes back to the ring.
TEST_F(FrameBufferTest, ExcessBuffersAreFreedOnReturn) {
  struct Case {
    int existing;
    int consumedAfter;
    int idleAfter;
  };
  for (const Case& c : {Case{21, 20, 0}, Case{20, 20, 1}}) {
    SCOPED_TRACE(c.existing);
    auto pool = makePool("Cam", 4096, 10);
    pool->setMaxBufferGrowth(3.0f);
    std::vector<void*> buffers;
    for (int i = 0; i < c.existing; ++i) buffers.push_back(take(pool, 4096));
    ASSERT_EQ(pool->framesConsumed(), c.existing);
    pool->setMaxBufferGrowth(2.0f);
    giveBack(pool, buffers.back());
    EXPECT_EQ(pool->framesConsumed(), c.consumedAfter);
    EXPECT_EQ(pool->framesAvailable(), c.idleAfter);
    giveBackAll();
  }
}

// With dynamic resize on, the 8294400-byte buffer is marked expired for any request up to 8294400
// / 1.25 = 6635520 bytes; 6635521 × 1.25 is just above 8294400, so that request keeps it. Expired
// buffers are freed on return instead of going back to the ring.
TEST_F(FrameBufferTest, LargeBuffersExpire) {
  struct Case {
    bool dynamicResize;
    int32_t request;
    bool expires;
  };
  const Case cases[] = {
      {true, 3686400, true},   {true, 6635520, true},   // 8294400 >= 1.25 x request
      {true, 6635521, false},  {true, 8294400, false},  //
      {false, 3686400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    log_.clear();
    auto pool = makePool("Cam", 8294400, 1);
    pool->setAllowDynamicResize(c.dynamicResize);
    void* buffer = take(pool, c.request);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(FrameBuffer::infoForData(buffer)->expired != 0, c.expires);
    EXPECT_EQ(log_.contains("[Cam]: Allocated buffer too large.  Mark for expiration. [8294400] > [" +
                            std::to_string(c.request) + "]"),
              c.expires);
    giveBack(pool, buffer);
    EXPECT_EQ(pool->framesConsumed(), c.expires ? 0 : 1);
    EXPECT_EQ(pool->framesAvailable(), c.expires ? 0 : 1);
  }
}

// Three idle buffers are taken, so the fourth request is made in line at its own 4096 bytes.
// Returned before a, it sits at the ring's head, and the next 8192-byte take must free it as too
// small and hand out a, leaving 3 buffers.
TEST_F(FrameBufferTest, SmallBufferIsFreedDuringTake) {
  auto pool = makePool("Cam", 8192, 3);
  void* a = take(pool, 8192);
  take(pool, 8192);
  take(pool, 8192);
  void* small = take(pool, 4096);  // ring empty: made in line at 4096 bytes
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(FrameBuffer::infoForData(small)->size, 4096);
  giveBack(pool, small);
  giveBack(pool, a);
  ASSERT_EQ(pool->framesAvailable(), 2);

  EXPECT_EQ(take(pool, 8192), a);
  EXPECT_TRUE(log_.contains("[Cam]: Allocated buffer too small.  Mark for expiration. [4096] < [8192]"));
  EXPECT_EQ(pool->framesConsumed(), 3);
  EXPECT_EQ(pool->framesAvailable(), 0);
}

// With resize off, a buffer made in line is maxFrameSize bytes, whatever was asked.
TEST_F(FrameBufferTest, FixedSizeWhenDynamicResizeIsOff) {
  auto pool = makePool("Cam", 8192, 1);
  pool->setAllowDynamicResize(false);
  take(pool, 8192);
  void* made = take(pool, 100);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(FrameBuffer::infoForData(made)->size, 8192);
}

TEST_F(FrameBufferTest, SettingTheSameFrameCountDoesNothing) {
  auto pool = makePool("Cam", 4096, 3);
  log_.clear();
  pool->setMaxQueueLength(3);
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(pool->framesAvailable(), 3);
}

// Length 0 frees the idle buffers and refuses requests, while the held buffer still counts and is
// freed when it comes back. Length 4 then sets an idle target of 4 but makes nothing at once: the
// take allocates one, and its top-ups wait in the queue.
TEST_F(FrameBufferTest, FrameCountZeroClosesAndCountAboveZeroReopens) {
  auto pool = makePool("Cam", 4096, 3);
  void* held = take(pool, 4096);
  log_.clear();
  pool->setMaxQueueLength(0);
  EXPECT_TRUE(log_.contains("Set frame buffer 'Cam' max queue size = 0 current length = 3"));
  EXPECT_TRUE(log_.contains("[Cam] frames released"));
  EXPECT_EQ(pool->framesAvailable(), 0);
  EXPECT_EQ(pool->framesConsumed(), 1);
  EXPECT_EQ(take(pool, 4096), nullptr);

  giveBack(pool, held);  // closed: freed, not kept
  EXPECT_EQ(pool->framesConsumed(), 0);
  EXPECT_EQ(pool->framesAvailable(), 0);

  pool->setMaxQueueLength(4);
  EXPECT_EQ(pool->minQueueDepth(), 4);
  EXPECT_NE(take(pool, 4096), nullptr);
  EXPECT_EQ(pool->framesConsumed(), 1);
}

// Frees the 3 idle buffers and resets head and tail to 0; the held buffer stays counted until its
// return frees it, and requests are refused in the meantime.
TEST_F(FrameBufferTest, ReleaseAllFramesClosesThePool) {
  auto pool = makePool("Cam", 4096, 3);
  void* held = take(pool, 4096);
  pool->releaseAllFrames();
  EXPECT_TRUE(log_.contains("Cam: releasing frame array with 3 objects"));
  EXPECT_EQ(pool->framesConsumed(), 1);
  EXPECT_EQ(pool->head(), 0);
  EXPECT_EQ(pool->tail(), 0);
  EXPECT_EQ(take(pool, 4096), nullptr);
  giveBack(pool, held);
  EXPECT_EQ(pool->framesConsumed(), 0);
  EXPECT_EQ(pool->framesAvailable(), 0);
}

// Ring indices wrap at kRingSize, which these numbers show to be 1024: framesAvailable is (tail -
// head) mod 1024, so tail 3 with head 1020 gives 7, and head 5 gives 1022.
TEST_F(FrameBufferTest, RingIndicesWrap) {
  auto pool = makePool("Cam", 4096, 1);  // one idle buffer at index 0
  pool->setTail(FrameBuffer::kRingSize);
  EXPECT_EQ(pool->tail(), 0);
  pool->setTail(3);
  pool->setHead(1020);
  EXPECT_EQ(pool->framesAvailable(), 7);
  pool->setHead(5);
  EXPECT_EQ(pool->framesAvailable(), 1022);
  // Head 0 and tail 1 restore the single idle buffer at index 0.
  pool->setHead(0);
  pool->setTail(1);

  // A buffer given back at index 1023 is taken again across the wrap.
  void* buffer = take(pool, 4096);
  ASSERT_NE(buffer, nullptr);
  // With the ring empty at 1023, the return stores at 1023 and moves tail to 0; the next take
  // reads 1023 and moves head to 0.
  pool->setHead(1023);
  pool->setTail(1023);
  giveBack(pool, buffer);
  EXPECT_EQ(pool->tail(), 0);
  EXPECT_EQ(pool->framesAvailable(), 1);
  EXPECT_EQ(take(pool, 4096), buffer);
  EXPECT_EQ(pool->head(), 0);
  EXPECT_EQ(pool->framesConsumed(), 1);
}

// A release with a non-null reference goes only to the delegate: head and tail stay put, and the
// buffer still counts as out.
TEST_F(FrameBufferTest, ReleaseDelegateTakesForeignReferences) {
  auto pool = makePool("Cam", 4096, 2);
  auto delegate = std::make_shared<RecordingDelegate>();
  pool->setReleaseDelegate(delegate);
  EXPECT_EQ(pool->releaseDelegate(), delegate);
  void* buffer = take(pool, 4096);
  const int head = pool->head();
  const int tail = pool->tail();
  int cardFrame = 0;

  pool->releaseFrameBuffer(buffer, &cardFrame);
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(delegate->calls[0], std::make_pair(buffer, static_cast<void*>(&cardFrame)));
  EXPECT_EQ(pool->head(), head);
  EXPECT_EQ(pool->tail(), tail);
  EXPECT_EQ(pool->framesConsumed(), 2);
  EXPECT_EQ(pool->framesAvailable(), 1);

  // Without a reference the buffer is the pool's own.
  giveBack(pool, buffer);
  EXPECT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(pool->framesAvailable(), 2);
}

// A record whose data pointer no longer matches the buffer is logged and the buffer freed rather
// than ringed: 2 made becomes 1, with 1 still idle.
TEST_F(FrameBufferTest, MismatchedRecordIsLoggedAndFreed) {
  auto pool = makePool("Cam", 4096, 2);
  auto* buffer = static_cast<uint8_t*>(take(pool, 4096));
  BufferInfo* info = FrameBuffer::infoForData(buffer);
  info->data = buffer + 64;
  giveBack(pool, buffer);
  EXPECT_TRUE(log_.contains("FrameBuffer::releaseFrameBuffer: bufferInfo mismatch: [" +
                            std::to_string(reinterpret_cast<uintptr_t>(buffer + 64)) + "] != [" +
                            std::to_string(reinterpret_cast<uintptr_t>(buffer)) + "]"));
  EXPECT_EQ(pool->framesConsumed(), 1);
  EXPECT_EQ(pool->framesAvailable(), 1);
}

TEST_F(FrameBufferTest, ForeignAddressIsNotTouched) {
  auto pool = makePool("Cam", 4096, 2);
  void* block = nullptr;
  ASSERT_EQ(posix_memalign(&block, 4096, 3 * 4096), 0);
  std::memset(block, 0x5A, 3 * 4096);
  // An address in the middle of a block the test owns. The byte checked below sits where a record
  // for it would lie, one page earlier, and must keep its 0x5A.
  void* foreign = static_cast<uint8_t*>(block) + 4096;
  pool->releaseFrameBuffer(foreign, nullptr);
  pool->releaseFrameBuffer(nullptr, nullptr);
  EXPECT_TRUE(log_.contains("Cam: Released buffer not owned by this pool [" +
                            std::to_string(reinterpret_cast<uintptr_t>(foreign)) + "]"));
  EXPECT_EQ(static_cast<uint8_t*>(block)[offsetof(BufferInfo, expired)], 0x5A);
  EXPECT_EQ(pool->framesConsumed(), 2);
  EXPECT_EQ(pool->framesAvailable(), 2);
  std::free(block);
}

// Only the pre-allocated buffer succeeds. Each refused request makes five in-line attempts, so 20
// requests reach exactly 100 errors without the "Reached 100" line appearing yet.
TEST_F(FrameBufferTest, AllocationFailuresRetryThenStopAfterAHundred) {
  TestAllocator memory;
  memory.failFrom = 1;
  auto pool = FrameBuffer::create("Cam", 4096, 1, memory.allocator());
  ASSERT_TRUE(pool);
  pool->setTopUpExecutor(queue_.executor());
  take(pool, 4096);
  // Each request allocates in line five times before it gives up.
  for (int request = 1; request <= 20; ++request) {
    EXPECT_EQ(take(pool, 4096), nullptr);
    EXPECT_EQ(pool->allocateErrorCount(), request * 5);
  }
  EXPECT_FALSE(log_.contains("Cam: Reached 100 memory allocation errors of size: 4096"));
  // The 101st failure stops the request that made it, and every later one.
  EXPECT_EQ(take(pool, 4096), nullptr);
  EXPECT_EQ(pool->allocateErrorCount(), 101);
  EXPECT_EQ(log_.count("Cam: Reached 100 memory allocation errors of size: 4096"), 1);
  // Past the limit a request makes no attempt: the count stays at 101 and only the limit line
  // repeats.
  EXPECT_EQ(take(pool, 4096), nullptr);
  EXPECT_EQ(pool->allocateErrorCount(), 101);
  EXPECT_EQ(log_.count("Cam: Reached 100 memory allocation errors of size: 4096"), 2);
  EXPECT_EQ(log_.count("Cam: Unable to allocate new frame"), 101);
  EXPECT_EQ(pool->framesConsumed(), 1);
  EXPECT_EQ(queue_.pending(), 0u);
}

TEST_F(FrameBufferTest, NeverTracksMoreThanTheMasterListHolds) {
  // The pool's ceiling (2.0 x 1000) lies above the master list's 1024 entries.
  FrameBuffer* raw = nullptr;
  int calls = 0;
  void* racer = nullptr;
  auto pool = FrameBuffer::create("Cam", 4096, 1000, [&](size_t length) -> void* {
    // The 1024th buffer is made by a second request while this one allocates, so this
    // block finds the list full when it comes to be recorded.
    if (++calls == 1024) racer = raw->getFrameBuffer(4096);
    void* block = nullptr;
    return posix_memalign(&block, 4096, length) == 0 ? block : nullptr;
  });
  ASSERT_TRUE(pool);
  raw = pool.get();
  pool->setTopUpExecutor(queue_.executor());

  // Five idle buffers plus 1018 made in line take 1023 allocator calls; the top-ups queued
  // meanwhile do not run yet.
  std::vector<void*> buffers;
  for (int i = 0; i < 1023; ++i) {
    void* buffer = take(pool, 4096);
    ASSERT_NE(buffer, nullptr) << i;
    buffers.push_back(buffer);
  }
  log_.clear();
  // This request's allocation is call 1024, which makes racer first with call 1025. The list is
  // then full, so the block from call 1024 is freed and the request fails.
  EXPECT_EQ(take(pool, 4096), nullptr);
  ASSERT_NE(racer, nullptr);
  out_.emplace_back(pool, racer);
  EXPECT_EQ(calls, 1025);  // the refused block was freed (ASan's leak check)
  EXPECT_EQ(pool->framesConsumed(), 1024);
  EXPECT_GE(log_.count("Cam: Frame buffer limit reached.  1024 buffers allocated"), 2);
  EXPECT_EQ(log_.count("Cam: Unable to allocate new frame"), 1);

  // Once the list is full a request only logs the limit and calls no allocator.
  log_.clear();
  EXPECT_EQ(take(pool, 4096), nullptr);
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"Cam: Frame buffer limit reached.  1024 buffers allocated"});
  EXPECT_EQ(calls, 1025);

  // Queued top-ups stop at the list's size.
  queue_.drain();
  EXPECT_EQ(pool->framesConsumed(), 1024);
  EXPECT_EQ(calls, 1025);

  // The ring holds 1023 idle buffers; the last one back is freed, not written over the head.
  giveBackAll();
  EXPECT_EQ(pool->framesAvailable(), 1023);
  EXPECT_EQ(pool->framesConsumed(), 1023);
  std::set<void*> again;
  for (int i = 0; i < 1023; ++i) again.insert(take(pool, 4096));
  EXPECT_EQ(again.size(), 1023u);
  EXPECT_EQ(again.count(nullptr), 0u);
}

// Frame count 8 with 5 made up front; taking all 5 queues top-ups.
TEST_F(FrameBufferTest, TopUpRefillsToTheIdleTarget) {
  auto pool = makePool("Cam", 4096, 8);
  for (int i = 0; i < 5; ++i) take(pool, 4096);
  ASSERT_EQ(pool->framesAvailable(), 0);
  EXPECT_GT(queue_.drain(), 0);
  // One buffer at a time until maxQueueDepth exist (5 idle would need 10).
  EXPECT_EQ(pool->framesConsumed(), 8);
  EXPECT_EQ(pool->framesAvailable(), 3);
  for (int i = 0; i < 3; ++i) take(pool, 4096);
  EXPECT_EQ(queue_.drain(), 0);  // at the frame count: nothing queued
}

// Count 4 makes 4 idle buffers up front, and nothing grows at the frame count. Raising the count
// to 12 sets an idle target of 5: with 1 idle after the take, top-ups add 4, giving 5 idle and 3
// out, 8 in all.
TEST_F(FrameBufferTest, TopUpRunsOnTheBackgroundQueue) {
  BackgroundQueue background;
  auto pool = FrameBuffer::create("Cam", 4096, 4);
  pool->setTopUpExecutor(background.executor());
  std::vector<void*> buffers;
  for (int i = 0; i < 4; ++i) buffers.push_back(take(pool, 4096));
  ASSERT_TRUE(background.waitIdle());
  EXPECT_EQ(pool->framesConsumed(), 4);
  for (int i = 0; i < 2; ++i) giveBack(pool, buffers[i]);
  pool->setMaxQueueLength(12);  // room to grow: 5 idle wanted
  take(pool, 4096);
  ASSERT_TRUE(background.waitIdle());
  EXPECT_EQ(pool->framesAvailable(), 5);
  EXPECT_EQ(pool->framesConsumed(), 8);
}

TEST_F(FrameBufferTest, PoolGoneBeforeItsTopUpRuns) {
  auto pool = makePool("Cam", 4096, 8);
  for (int i = 0; i < 5; ++i) take(pool, 4096);
  giveBackAll();
  pool.reset();
  EXPECT_EQ(queue_.pending(), 5u);
  EXPECT_EQ(queue_.drain(), 5);  // each finds the pool gone
}

// No executor is set, so top-ups use the pool's default; each round drops the pool right after a
// take that left it below its idle target.
TEST_F(FrameBufferTest, PoolDroppedWhileDefaultTopUpsRun) {
  for (int round = 0; round < 20; ++round) {
    auto pool = FrameBuffer::create("Cam", 4096, 8);
    void* buffer = pool->getFrameBuffer(4096);
    pool->releaseFrameBuffer(buffer, nullptr);
    // The last reference may end on the background queue: ASan checks it.
  }
}

// Four producers fill 1500 frames each with their id and pass them through a hand-off of at most 8
// to four consumers, which check each frame and return it. A buffer handed out twice shows up as a
// duplicate in outstanding, or as a frame whose first and last bytes differ.
TEST_F(FrameBufferTest, ProducersAndConsumersOnManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kFramesPerProducer = 1500;
  constexpr int32_t kSize = 65536;
  BackgroundQueue background;
  auto pool = FrameBuffer::create("Cam", kSize, 10);
  ASSERT_TRUE(pool);
  pool->setTopUpExecutor(background.executor());

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t*> frames;  // bounded hand-off, 8 at most
  std::set<uint8_t*> outstanding;
  std::atomic<int> producersLeft{kThreads};
  std::atomic<int> refused{0};
  std::atomic<bool> fault{false};

  auto producer = [&](uint8_t id) {
    for (int n = 0; n < kFramesPerProducer;) {
      auto* frame = static_cast<uint8_t*>(pool->getFrameBuffer(kSize));
      if (frame == nullptr) {
        ++refused;
        std::this_thread::yield();
        continue;
      }
      std::memset(frame, id, kSize);
      std::unique_lock lock(mutex);
      if (!outstanding.insert(frame).second) fault = true;  // handed out twice
      changed.wait(lock, [&] { return frames.size() < 8; });
      frames.push_back(frame);
      changed.notify_all();
      ++n;
    }
    --producersLeft;
    changed.notify_all();
  };
  auto consumer = [&] {
    for (;;) {
      uint8_t* frame = nullptr;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !frames.empty() || producersLeft == 0; });
        // An empty hand-off with no producers left means the work is done.
        if (frames.empty()) return;
        frame = frames.front();
        frames.pop_front();
        outstanding.erase(frame);
        changed.notify_all();
      }
      if (frame[0] != frame[kSize - 1]) fault = true;  // written by two producers
      pool->releaseFrameBuffer(frame, nullptr);
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(producer, static_cast<uint8_t>(i + 1));
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(consumer);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(background.waitIdle());

  EXPECT_FALSE(fault);
  EXPECT_TRUE(outstanding.empty());
  EXPECT_EQ(pool->framesAvailable(), pool->framesConsumed());
  // Frame count 10 with growth 2.0 caps the pool at 20 buffers, and once all are back every one is
  // idle.
  EXPECT_LE(pool->framesConsumed(), 20);
}
