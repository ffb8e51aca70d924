/*
 * Hands out BGRA buffers of one size, backed by 64-byte-aligned memory, and takes each block back
 * through the buffer's release callback. The bookkeeping lives in a separately shared Shared
 * object that every buffer's callback holds, so a buffer may outlive its pool. Once the pool is
 * destroyed, the Shared object is closed and returning memory is freed instead of kept.
 */
#include "mixer/HXPixelBufferPool.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/PixelBuffer.h"
#include "platform/Mutex.h"

struct HXPixelBufferPool::Shared {
  Mutex mutex;
  std::vector<void*> idle GUARDED_BY(mutex);
  bool open GUARDED_BY(mutex) = true;
  uint64_t allocated GUARDED_BY(mutex) = 0;

  // Runs from a buffer's release callback on whichever thread drops the last reference. It keeps
  // the block only while the pool is open and fewer than kMaxIdleBuffers wait, and it frees the
  // block after the lock is gone.
  void giveBack(void* memory) {
    {
      MutexLock lock(mutex);
      if (open && idle.size() < kMaxIdleBuffers) {
        idle.push_back(memory);
        return;
      }
    }
    std::free(memory);
  }
  void freeIdle() {
    // The idle list is swapped out under the lock so the frees run unlocked.
    std::vector<void*> drop;
    {
      MutexLock lock(mutex);
      drop.swap(idle);
    }
    for (void* m : drop) std::free(m);
  }
};

std::shared_ptr<HXPixelBufferPool> HXPixelBufferPool::create(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  const int32_t bytesPerRow = PixelBuffer::minBytesPerRow(kPixelFormatBGRA, width);
  if (bytesPerRow <= 0) return nullptr;
  return std::shared_ptr<HXPixelBufferPool>(new HXPixelBufferPool(width, height, bytesPerRow));
}

HXPixelBufferPool::HXPixelBufferPool(int32_t width, int32_t height, int32_t bytesPerRow)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), shared_(std::make_shared<Shared>()) {}

HXPixelBufferPool::~HXPixelBufferPool() {
  {
    MutexLock lock(shared_->mutex);
    // Closing first means buffers still in use are freed when they return, rather than refilling
    // an idle list that nobody will empty.
    shared_->open = false;
  }
  shared_->freeIdle();
}

std::shared_ptr<PixelBuffer> HXPixelBufferPool::createPixelBuffer() {
  void* memory = nullptr;
  {
    MutexLock lock(shared_->mutex);
    if (!shared_->idle.empty()) {
      // Idle blocks are reused last-in first-out.
      memory = shared_->idle.back();
      shared_->idle.pop_back();
    }
  }
  const std::size_t bytes = std::size_t(bytesPerRow_) * std::size_t(height_);
  if (!memory) {
    // aligned_alloc needs a size that is a multiple of the alignment, so the byte count is rounded
    // up: 1000 bytes would ask for 1024.
    memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (!memory) return nullptr;
    MutexLock lock(shared_->mutex);
    // Only fresh allocations are counted; reused blocks are not.
    ++shared_->allocated;
  }
  std::shared_ptr<Shared> shared = shared_;
  auto buffer = PixelBuffer::createWithBytes(width_, height_, kPixelFormatBGRA, memory, bytesPerRow_,
                                             [shared](void* base) { shared->giveBack(base); });
  if (!buffer) shared_->giveBack(memory);
  return buffer;
}

void HXPixelBufferPool::flush() { shared_->freeIdle(); }

uint64_t HXPixelBufferPool::buffersAllocated() const {
  MutexLock lock(shared_->mutex);
  return shared_->allocated;
}

std::size_t HXPixelBufferPool::idleBuffers() const {
  MutexLock lock(shared_->mutex);
  return shared_->idle.size();
}
