/*
 * Keeps at most one frame pool and replaces it when the frame size changes. poolForFrameSize is
 * the only place pools are made: it reuses the current pool when the size matches, refuses sizes
 * outside the range or sizes the factory cannot serve, and otherwise closes the old pool, installs
 * the new one and calls poolChanged. Every member runs under mutex_, so the factory and the
 * callback also run inside it.
 */
#include "foundation/FramePoolSizer.h"

#include "foundation/FrameBuffer.h"
#include "platform/Log.h"

FramePoolSizer::FramePoolSizer(std::string name, int32_t maxFrameSize, int32_t frameCount, Factory factory)
    : name_(std::move(name)),
      maxFrameSize_(maxFrameSize),
      factory_(factory ? std::move(factory)
                       : Factory([](const std::string& n, int32_t size, int32_t count) {
                           return FrameBuffer::create(n, size, count);
                         })),
      frameCount_(frameCount) {}

std::shared_ptr<FrameBuffer> FramePoolSizer::poolForFrameSize(int32_t frameSize) {
  MutexLock lock(mutex_);
  if (pool_ && pool_->maxFrameSize() == frameSize) return pool_;
  if (frameSize <= 0 || frameSize > maxFrameSize_) {
    // Only a size that differs from the last refused size is logged. A stream that keeps sending
    // one bad size logs once, while two bad sizes in turn log every time.
    if (refusedSize_ != frameSize) {
      HXLogError("{}: Frame size {} outside the pool's range 1 - {}", name_, frameSize, maxFrameSize_);
      refusedSize_ = frameSize;
    }
    return nullptr;
  }
  auto fresh = factory_(name_, frameSize, frameCount_);
  if (!fresh) {
    if (refusedSize_ != frameSize) {
      HXLogError("{}: Unable to make a frame pool for frames of {} bytes", name_, frameSize);
      refusedSize_ = frameSize;
    }
    return nullptr;
  }
  // Cleared on success, so the same size refused again later is logged again.
  refusedSize_.reset();
  ++poolsMade_;
  if (pool_) {
    HXLogInfo("{}: Frame size changed from {} to {} bytes: new frame pool", name_, pool_->maxFrameSize(), frameSize);
    // The old pool is closed only after its replacement has been made, so a failed factory call
    // leaves the current pool in use.
    pool_->releaseAllFrames();
  }
  pool_ = fresh;
  if (poolChanged_) poolChanged_(fresh);
  return fresh;
}

std::shared_ptr<FrameBuffer> FramePoolSizer::pool() const {
  MutexLock lock(mutex_);
  return pool_;
}

int32_t FramePoolSizer::frameCount() const {
  MutexLock lock(mutex_);
  return frameCount_;
}

void FramePoolSizer::setFrameCount(int32_t n) {
  MutexLock lock(mutex_);
  frameCount_ = n;
  if (pool_) pool_->setMaxQueueLength(n);
}

void FramePoolSizer::setPoolChanged(PoolChanged poolChanged) {
  MutexLock lock(mutex_);
  poolChanged_ = std::move(poolChanged);
}

int32_t FramePoolSizer::poolsMade() const {
  MutexLock lock(mutex_);
  return poolsMade_;
}
