/*
 * Keeps a pool of page-aligned sample buffers. Each is one block whose first page holds its
 * BufferInfo record, with the data starting one page in. Idle buffers wait in bufferQueue_, a ring
 * indexed by head_ and tail_, while masterQueue_ lists every buffer the pool owns, idle or handed
 * out. getFrameBuffer pops from the ring, allocates in line when it is empty and schedules
 * background top-ups toward minQueueDepth_. releaseFrameBuffer parks a buffer again, or frees it
 * when it is expired or the pool is over its ceiling. The ring and master list change under
 * bufferLock_.
 */
#include "foundation/FrameBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/DispatchQueue.h"
#include "platform/Log.h"

namespace {

void* defaultAllocate(size_t length) {
  void* block = nullptr;
  // Page alignment puts the record at the block's start, so free(info) later releases the whole
  // block.
  if (posix_memalign(&block, FrameBuffer::kPageBytes, length) != 0) return nullptr;
  return block;
}

// The block length for a buffer of `size` bytes: rounded down to whole pages, plus
// three pages (the record, and at least one spare page behind the frame).
size_t blockLength(int32_t size) {
  // Counted in pages: a size of 2.5 pages gives 2 + 3 = 5 pages, and a negative size counts as 0,
  // giving 3.
  const int64_t bytes = std::max<int64_t>(size, 0);
  return static_cast<size_t>(bytes / FrameBuffer::kPageBytes * FrameBuffer::kPageBytes +
                             3 * FrameBuffer::kPageBytes);
}

void logLimitReached(const std::string& name) {
  HXLogError("{}: Frame buffer limit reached.  {} buffers allocated", name, FrameBuffer::kRingSize);
}

}  // namespace

std::shared_ptr<FrameBuffer> FrameBuffer::create(std::string name, int32_t frameSize,
                                                 int32_t numFrames) {
  return create(std::move(name), frameSize, numFrames, defaultAllocate);
}

std::shared_ptr<FrameBuffer> FrameBuffer::create(std::string name, int32_t frameSize,
                                                 int32_t numFrames, Allocator allocator) {
  // Built straight into a shared_ptr so that asyncBufferAllocate can take weak_from_this.
  std::shared_ptr<FrameBuffer> pool(new FrameBuffer(std::move(name), frameSize,
                                                    allocator ? std::move(allocator) : defaultAllocate));
  // Example: numFrames 3 gives a minimum of 3 and a ceiling of 3; numFrames 20 gives 5 and 20.
  pool->minQueueDepth_ = numFrames < 5 ? numFrames : 5;
  pool->maxQueueDepth_ = numFrames;
  HXLogInfo("{}: Initialize new frame buffer of size {} and count {}", pool->name_, frameSize, numFrames);
  for (int32_t i = 0; i < pool->minQueueDepth_.load(); ++i) {
    if (!pool->allocateBuffer(frameSize)) {
      HXLogError("{}: Unable to allocate frame buffer of size:[{}] length:[{}] index:[{}] ", pool->name_,
                 frameSize, numFrames, i);
      MutexLock lock(pool->bufferLock_);
      // Frees the buffers made before the failure, so no half-filled pool is handed out.
      pool->freeIdleLocked();
      return nullptr;
    }
  }
  return pool;
}

// The trailing () zero-fills both arrays, so every slot starts empty.
FrameBuffer::FrameBuffer(std::string name, int32_t frameSize, Allocator allocator)
    : bufferQueue_(new BufferInfo*[kRingSize]()),
      masterQueue_(new BufferInfo*[kRingSize]()),
      maxFrameSize_(frameSize),
      name_(std::move(name)),
      allocator_(std::move(allocator)) {}

FrameBuffer::~FrameBuffer() {
  // Only idle buffers are freed here; buffers still handed out are not in the ring.
  if (allocatedBuffers_.load() > 0) releaseAllFrames();
}

// Wraps any index, negatives included, into 0 to kRingSize - 1; for example, wrap(-1) is kRingSize
// - 1.
int32_t FrameBuffer::wrap(int32_t index) { return ((index % kRingSize) + kRingSize) % kRingSize; }

void FrameBuffer::setHead(int32_t head) { head_.store(wrap(head)); }

void FrameBuffer::setTail(int32_t tail) { tail_.store(wrap(tail)); }

int32_t FrameBuffer::framesAvailable() const {
  const int32_t head = head_.load();
  const int32_t tail = tail_.load();
  if (head == tail) return 0;
  // Example: head 3 and tail 7 give 4; head 7 and tail 3 give kRingSize - 4. Cleared null entries
  // still count.
  return head > tail ? tail - head + kRingSize : tail - head;
}

// This counts every buffer the pool owns, whether handed out or idle.
int32_t FrameBuffer::framesConsumed() const { return allocatedBuffers_.load(); }

std::shared_ptr<HXMemControllerProtocol> FrameBuffer::releaseDelegate() const {
  MutexLock lock(delegateMutex_);
  return releaseDelegate_;
}

void FrameBuffer::setReleaseDelegate(std::shared_ptr<HXMemControllerProtocol> delegate) {
  MutexLock lock(delegateMutex_);
  releaseDelegate_ = std::move(delegate);
}

void FrameBuffer::setTopUpExecutor(Executor executor) {
  MutexLock lock(executorMutex_);
  executor_ = std::move(executor);
}

// One slot always stays empty so that head == tail means an empty ring; the ring parks at most
// kRingSize - 1 buffers.
bool FrameBuffer::ringFullLocked() const { return wrap(tail_.load() + 1) == head_.load(); }

void FrameBuffer::pushLocked(BufferInfo* info) {
  const int32_t tail = tail_.load();
  bufferQueue_[tail] = info;
  tail_.store(wrap(tail + 1));
}

int32_t FrameBuffer::findMasterLocked(const BufferInfo* info) const {
  for (int32_t i = 0; i < kRingSize; ++i) {
    if (masterQueue_[i] == info) return i;
  }
  return -1;
}

bool FrameBuffer::allocateBuffer(int32_t size) {
  // Without dynamic resize every buffer is maxFrameSize_ bytes, so any request that request()
  // accepts fits.
  if (!allowDynamicResize_.load()) size = maxFrameSize_;
  void* block = allocator_(blockLength(size));
  if (block == nullptr) {
    ++allocateErrorCount_;
    return false;
  }
  // Only the record page is zeroed; the data pages keep whatever the allocator returned.
  std::memset(block, 0, kPageBytes);
  auto* info = static_cast<BufferInfo*>(block);
  info->data = static_cast<uint8_t*>(block) + kPageBytes;
  info->size = size;
  info->reserved = 0;
  info->index = allocatedBuffers_.load();
  info->expired = 0;

  int32_t count = 0;
  {
    MutexLock lock(bufferLock_);
    // A buffer the pool cannot track (master list full) or park (ring full) is not kept.
    const int32_t slot = findMasterLocked(nullptr);
    if (slot < 0 || ringFullLocked()) {
      std::free(block);
      logLimitReached(name_);
      return false;
    }
    masterQueue_[slot] = info;
    pushLocked(info);
    count = ++allocatedBuffers_;
  }
  ++totalAllocations_;
  // Logs every 50th buffer and each one past the queue ceiling.
  if (count % 50 == 0 || count > maxQueueDepth_.load()) {
    HXLogInfo("Increase '{}' frame buffer count: size = [{}] total count = [{}]", name_, size, count);
  }
  return true;
}

void* FrameBuffer::getNextBuffer(int32_t size) {
  // This is an unlocked early exit for an empty ring; the loop below checks again under the lock.
  if (head_.load() == tail_.load()) return nullptr;
  MutexLock lock(bufferLock_);
  BufferInfo* found = nullptr;
  while (head_.load() != tail_.load()) {
    const int32_t head = head_.load();
    BufferInfo* info = bufferQueue_[head];
    bufferQueue_[head] = nullptr;
    head_.store(wrap(head + 1));
    if (info == nullptr) continue;  // an entry cleared when its buffer was freed
    // A buffer that is too small is freed outright, and the next idle one is tried.
    if (info->size < size) {
      HXLogError("[{}]: Allocated buffer too small.  Mark for expiration. [{}] < [{}]", name_, info->size,
                 size);
      info->expired = 1;
      releaseFromRingBufferLocked(info);
      continue;
    }
    // The 64-bit product keeps size * 5 from overflowing. Example: a request of 1000 bytes marks a
    // buffer of 1250 bytes or more (when above kLargeBufferBytes) as expired, yet still hands it
    // out; it is freed when released.
    if (allowDynamicResize_.load() && info->size > kLargeBufferBytes &&
        info->size >= static_cast<int64_t>(size) * 5 / 4) {
      HXLogError("[{}]: Allocated buffer too large.  Mark for expiration. [{}] > [{}]", name_, info->size,
                 size);
      info->expired = 1;
    }
    found = info;
    break;
  }
  return found != nullptr ? found->data : nullptr;
}

void* FrameBuffer::getFrameBuffer(int32_t size) {
  int attempts = 0;
  return request(size, attempts);
}

void* FrameBuffer::request(int32_t size, int& attempts) {
  // A request is refused before any work when it is larger than maxFrameSize_, after more than 100
  // failed allocations, or when the pool is closed (maxQueueDepth_ is 0).
  if (size > maxFrameSize_) {
    HXLogError("{}: Requested buffer too large.  {} > {}", name_, size, maxFrameSize_);
    return nullptr;
  }
  if (allocateErrorCount_.load() > 100) {
    HXLogError("{}: Reached 100 memory allocation errors of size: {}", name_, size);
    return nullptr;
  }
  if (maxQueueDepth_.load() == 0) return nullptr;

  void* buffer = nullptr;
  try {
    buffer = getNextBuffer(size);
    if (buffer == nullptr) {
      ++attempts;
      const int32_t maxDepth = maxQueueDepth_.load();
      const int32_t allocated = allocatedBuffers_.load();
      // Example: maxDepth 10 and growth 1.5 refuse once 15 buffers exist, and this return skips
      // the top-up.
      if (maxDepth > 0 && allocated >= maxDepth &&
          static_cast<float>(allocated) >= maxBufferGrowth_.load() * static_cast<float>(maxDepth)) {
        return nullptr;  // at the ceiling: refused, no top-up
      }
      // Another thread may have parked a buffer since the ring was drained, so one more pass is
      // tried, and only on the first attempt.
      if (framesAvailable() != 0 && attempts < 2) {
        buffer = request(size, attempts);
      } else if (allocated >= kRingSize) {
        // Every master entry is taken: refuse rather than make a buffer we cannot track.
        logLimitReached(name_);
        return nullptr;
      } else {
        HXLogInfo("{}: Allocating buffer in line", name_);
        if (!allocateBuffer(size)) HXLogError("{}: Unable to allocate new frame", name_);
        // Each in-line allocation is followed by another pop; past the fourth attempt the request
        // gives up.
        buffer = attempts > 4 ? nullptr : request(size, attempts);
      }
    }
  } catch (const std::exception& e) {
    HXLogError("{}: Exception allocating new buffer: {}", name_, e.what());
    buffer = nullptr;
  }
  // Runs after every outcome that reaches this point, hit or miss, so the ring is refilled toward
  // minQueueDepth_ in the background.
  asyncBufferAllocate(size);
  return buffer;
}

bool FrameBuffer::needsTopUp() const {
  const int32_t allocated = allocatedBuffers_.load();
  // A chain also ends where requests are refused: at the master list's size, and past
  // 100 failed allocations (it would otherwise spin on a failing allocator).
  return framesAvailable() < minQueueDepth_.load() && allocated < maxQueueDepth_.load() &&
         allocated < kRingSize && allocateErrorCount_.load() <= 100;
}

void FrameBuffer::asyncBufferAllocate(int32_t size) {
  if (!needsTopUp()) return;
  // The executor is copied under its lock so the task is handed over without holding that lock.
  Executor executor;
  {
    MutexLock lock(executorMutex_);
    executor = executor_;
  }
  // The task keeps only a weak reference: a pool destroyed before it runs is skipped,
  // and one that is running keeps the pool alive until it ends.
  std::function<void()> task = [weak = weak_from_this(), size] {
    auto self = weak.lock();
    // Tested again here: several chains queued behind one another would otherwise
    // each add a buffer past the target.
    if (!self || !self->needsTopUp()) return;
    if (!self->allocateBuffer(size)) HXLogError("{}: Unable to allocate new frame", self->name_);
    // Each task adds one buffer and queues the next, so a chain ends once needsTopUp turns false.
    self->asyncBufferAllocate(size);
  };
  if (executor) {
    executor(std::move(task));
  } else {
    // With no executor set, top-ups run on the global background queue.
    DispatchQueue::global(DispatchQueue::QoS::Background)->async(std::move(task));
  }
}

void FrameBuffer::releaseFrameBuffer(void* data, void* releaseRef) {
  // A non-null releaseRef goes to the delegate when one is set; without a delegate the pool
  // handles the buffer itself.
  if (releaseRef != nullptr) {
    if (auto delegate = releaseDelegate()) {
      delegate->releaseFrameBuffer(data, releaseRef);
      return;
    }
  }
  if (data == nullptr) return;
  BufferInfo* info = infoForData(data);
  MutexLock lock(bufferLock_);
  // Look the record up before touching it: an address this pool never handed out is
  // not written to.
  if (findMasterLocked(info) < 0) {
    HXLogError("{}: Released buffer not owned by this pool [{}]", name_, reinterpret_cast<uintptr_t>(data));
    return;
  }
  if (info->data != data) {
    HXLogError("{}: bufferInfo mismatch: [{}] != [{}]", "FrameBuffer::releaseFrameBuffer",
               reinterpret_cast<uintptr_t>(info->data), reinterpret_cast<uintptr_t>(data));
    info->expired = 1;
  }
  // The buffer is freed instead of parked when it is expired, when the count exceeds growth times
  // maxQueueDepth_, or when the ring is full. After releaseAllFrames the depth is 0, so any buffer
  // returned later is freed.
  if (info->expired != 0 ||
      static_cast<float>(allocatedBuffers_.load()) >
          maxBufferGrowth_.load() * static_cast<float>(maxQueueDepth_.load()) ||
      ringFullLocked()) {
    releaseFromRingBufferLocked(info);
    return;
  }
  pushLocked(info);
}

void FrameBuffer::releaseFromRingBufferLocked(BufferInfo* info) {
  const int32_t slot = findMasterLocked(info);
  if (slot < 0) return;
  for (int32_t i = 0; i < kRingSize; ++i) {
    // Every ring slot pointing at the record is cleared, so getNextBuffer and freeIdleLocked skip
    // the freed record.
    if (bufferQueue_[i] == info) bufferQueue_[i] = nullptr;
  }
  masterQueue_[slot] = nullptr;
  std::free(info);
  // Logs when the count drops back to the queue ceiling.
  if (--allocatedBuffers_ == maxQueueDepth_.load()) HXLogInfo("{}: Excess frames now free", name_);
}

void FrameBuffer::setMaxQueueLength(int32_t n) {
  if (n == maxQueueDepth_.load()) return;
  HXLogInfo("Set frame buffer '{}' max queue size = {} current length = {}", name_, n,
            static_cast<uint32_t>(allocatedBuffers_.load()));
  MutexLock lock(bufferLock_);
  maxQueueDepth_ = n;
  minQueueDepth_ = n < 6 ? n : 5;
  if (n == 0) {
    // Closed: every idle buffer taken and given back is freed.
    while (head_.load() != tail_.load()) {
      if (void* buffer = getNextBuffer(kPageBytes)) releaseFrameBuffer(buffer, nullptr);
    }
    HXLogError("[{}] frames released", name_);
  }
}

void FrameBuffer::releaseAllFrames() {
  HXLogInfo("{}: releasing frame array with {} objects", name_, static_cast<uint32_t>(allocatedBuffers_.load()));
  MutexLock lock(bufferLock_);
  // A depth of 0 makes request refuse and releaseFrameBuffer free, so buffers still handed out are
  // freed as they come back.
  maxQueueDepth_ = 0;
  freeIdleLocked();
}

void FrameBuffer::freeIdleLocked() {
  while (head_.load() != tail_.load()) {
    const int32_t head = head_.load();
    BufferInfo* info = bufferQueue_[head];
    bufferQueue_[head] = nullptr;
    head_.store(wrap(head + 1));
    if (info != nullptr) releaseFromRingBufferLocked(info);
  }
  // The ring is empty here, so both indexes restart at 0.
  head_.store(0);
  tail_.store(0);
}
