// Recycles BGRA pixel buffers of one size: a buffer's memory comes back when its last
// reference goes and is handed out again. Any thread. Buffers may outlive the pool;
// their memory is then freed instead of kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class PixelBuffer;

class HXPixelBufferPool {
 public:
  // Idle buffers kept for reuse; more are freed when they come back.
  static constexpr std::size_t kMaxIdleBuffers = 8;

  // Null for a size that is not positive or too large.
  static std::shared_ptr<HXPixelBufferPool> create(int32_t width, int32_t height);
  ~HXPixelBufferPool();
  HXPixelBufferPool(const HXPixelBufferPool&) = delete;
  HXPixelBufferPool& operator=(const HXPixelBufferPool&) = delete;

  // A buffer of the pool's size (contents undefined); null when memory runs out.
  std::shared_ptr<PixelBuffer> createPixelBuffer();
  // Frees the idle memory; buffers in use are freed when they come back.
  void flush();

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t bytesPerRow() const { return bytesPerRow_; }
  // Memory blocks made since creation, and idle now.
  uint64_t buffersAllocated() const;
  std::size_t idleBuffers() const;

 private:
  struct Shared;
  HXPixelBufferPool(int32_t width, int32_t height, int32_t bytesPerRow);

  const int32_t width_;
  const int32_t height_;
  const int32_t bytesPerRow_;
  std::shared_ptr<Shared> shared_;
};
