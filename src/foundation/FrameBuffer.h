// A named pool of page-aligned frame buffers: idle buffers wait in a ring and are handed
// out again, so steady capture allocates nothing. Any thread may call every operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/HXMemControllerProtocol.h"
#include "platform/Mutex.h"

// The record kept in the first page of every buffer; the handed-out address is
// `data`, one page after the record.
struct BufferInfo {
  void* data;
  int64_t size;       // the size the buffer was allocated for
  int64_t reserved;   // 0
  int64_t index;      // the pool's buffer count when the buffer was made
  uint8_t expired;    // set: freed instead of going back to the ring
  uint8_t padding[7];
};

class FrameBuffer : public HXMemControllerProtocol,
                    public std::enable_shared_from_this<FrameBuffer> {
 public:
  static constexpr int32_t kRingSize = 1024;
  static constexpr int32_t kPageBytes = 4096;
  // Buffers above this size (a 1280 x 720 four-byte frame) that are at least 1.25 times
  // the request are retired when they come back.
  static constexpr int64_t kLargeBufferBytes = 3686400;

  // Answers a block of `length` bytes aligned to kPageBytes that std::free releases,
  // or null. Injected by tests to make allocation fail.
  using Allocator = std::function<void*(size_t length)>;
  // Runs background top-up work; the default posts to the global background queue.
  using Executor = std::function<void(std::function<void()>)>;

  // Null when the pre-allocation fails.
  static std::shared_ptr<FrameBuffer> create(std::string name, int32_t frameSize, int32_t numFrames);
  static std::shared_ptr<FrameBuffer> create(std::string name, int32_t frameSize, int32_t numFrames,
                                             Allocator allocator);

  ~FrameBuffer() override;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // A buffer of at least `size` bytes with a page of room behind it, or null (request
  // above maxFrameSize, pool closed, at its ceiling or out of memory).
  void* getFrameBuffer(int32_t size);
  // Gives a buffer back; with a `releaseRef` and a release delegate set, the delegate
  // gets it instead.
  void releaseFrameBuffer(void* data, void* releaseRef) override;
  // New frame count of the device; 0 closes the pool and frees every idle buffer.
  void setMaxQueueLength(int32_t n);
  // Closes the pool; buffers still handed out are freed when they come back.
  void releaseAllFrames();

  int32_t framesAvailable() const;
  int32_t framesConsumed() const;
  int32_t maxFrameSize() const { return maxFrameSize_; }
  int32_t maxQueueDepth() const { return maxQueueDepth_.load(); }
  int32_t minQueueDepth() const { return minQueueDepth_.load(); }
  int32_t allocateErrorCount() const { return allocateErrorCount_.load(); }
  float maxBufferGrowth() const { return maxBufferGrowth_.load(); }
  void setMaxBufferGrowth(float growth) { maxBufferGrowth_.store(growth); }
  bool allowDynamicResize() const { return allowDynamicResize_.load(); }
  void setAllowDynamicResize(bool allow) { allowDynamicResize_.store(allow); }
  std::shared_ptr<HXMemControllerProtocol> releaseDelegate() const;
  void setReleaseDelegate(std::shared_ptr<HXMemControllerProtocol> delegate);
  const std::string& name() const { return name_; }
  int32_t head() const { return head_.load(); }
  int32_t tail() const { return tail_.load(); }
  // Both wrap: storing kRingSize stores 0.
  void setHead(int32_t head);
  void setTail(int32_t tail);

  // Blocks this pool has allocated since creation (freed ones included).
  int64_t totalAllocations() const { return totalAllocations_.load(); }
  // Replaces where the background top-up runs (tests drain it by hand).
  void setTopUpExecutor(Executor executor);

  static BufferInfo* infoForData(void* data) {
    return reinterpret_cast<BufferInfo*>(static_cast<uint8_t*>(data) - kPageBytes);
  }

 private:
  FrameBuffer(std::string name, int32_t frameSize, Allocator allocator);

  void* request(int32_t size, int& attempts);
  void* getNextBuffer(int32_t size);
  bool allocateBuffer(int32_t size);
  void asyncBufferAllocate(int32_t size);
  // Fewer than minQueueDepth idle and fewer than maxQueueDepth made (unlocked reads).
  bool needsTopUp() const;
  void releaseFromRingBufferLocked(BufferInfo* info) REQUIRES(bufferLock_);
  // Frees every idle buffer and empties the ring.
  void freeIdleLocked() REQUIRES(bufferLock_);
  int32_t findMasterLocked(const BufferInfo* info) const REQUIRES(bufferLock_);
  bool ringFullLocked() const REQUIRES(bufferLock_);
  void pushLocked(BufferInfo* info) REQUIRES(bufferLock_);
  static int32_t wrap(int32_t index);

  // Recursive: closing the pool takes and gives back buffers while holding it. None of
  // the three locks is ever taken while another is held.
  mutable RecursiveMutex bufferLock_;
  std::atomic<int32_t> allocateErrorCount_{0};
  std::atomic<int32_t> minQueueDepth_{1};
  std::atomic<int32_t> maxQueueDepth_{-1};
  // Idle buffers, read at head_, written at tail_.
  std::unique_ptr<BufferInfo*[]> bufferQueue_ GUARDED_BY(bufferLock_);
  // Every buffer allocated and not yet freed; a free entry holds null.
  std::unique_ptr<BufferInfo*[]> masterQueue_ GUARDED_BY(bufferLock_);
  // Changed under bufferLock_; read without it for the quick tests.
  std::atomic<int32_t> allocatedBuffers_{0};
  std::atomic<bool> allowDynamicResize_{true};
  const int32_t maxFrameSize_;
  std::atomic<float> maxBufferGrowth_{2.0f};
  std::atomic<int32_t> head_{0};
  std::atomic<int32_t> tail_{0};
  mutable Mutex delegateMutex_;
  std::shared_ptr<HXMemControllerProtocol> releaseDelegate_ GUARDED_BY(delegateMutex_);
  const std::string name_;

  const Allocator allocator_;
  std::atomic<int64_t> totalAllocations_{0};
  mutable Mutex executorMutex_;
  Executor executor_ GUARDED_BY(executorMutex_);
};
