// Keeps the frame pool of a source that learns its frame size only from what it
// receives (a network stream) sized for the frames it really delivers: the first frame
// makes a pool of exactly its size and a frame of another size replaces the pool. A
// placeholder size (a 4K frame) would otherwise fill the pool with buffers many times
// too large. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class FrameBuffer;

class FramePoolSizer {
 public:
  // Makes a pool (FrameBuffer::create by default); tests inject counting allocators.
  using Factory =
      std::function<std::shared_ptr<FrameBuffer>(const std::string& name, int32_t frameSize, int32_t frameCount)>;
  // Told of every new pool. Runs under the sizer's lock, so the owner sees the pools in
  // the order they were made; it must not call back into the sizer.
  using PoolChanged = std::function<void(const std::shared_ptr<FrameBuffer>& pool)>;

  // Pools are named `name` and serve frames of at most `maxFrameSize` bytes.
  FramePoolSizer(std::string name, int32_t maxFrameSize, int32_t frameCount, Factory factory = {});
  FramePoolSizer(const FramePoolSizer&) = delete;
  FramePoolSizer& operator=(const FramePoolSizer&) = delete;

  // The pool for frames of `frameSize` bytes, made or replaced when the size differs
  // from the current pool's. A replaced pool is closed: its idle buffers are freed at
  // once, buffers still held by frames are freed when they come back. Null for a size
  // of 0 or less or above maxFrameSize, or when the pool cannot be made (both logged
  // once per size).
  std::shared_ptr<FrameBuffer> poolForFrameSize(int32_t frameSize);
  // The current pool, or null before the first frame.
  std::shared_ptr<FrameBuffer> pool() const;
  int32_t maxFrameSize() const { return maxFrameSize_; }
  // Frame count of the current pool and of every later one.
  int32_t frameCount() const;
  void setFrameCount(int32_t n);
  void setPoolChanged(PoolChanged poolChanged);
  // Pools made since creation.
  int32_t poolsMade() const;

 private:
  const std::string name_;
  const int32_t maxFrameSize_;
  const Factory factory_;
  mutable Mutex mutex_;
  std::shared_ptr<FrameBuffer> pool_ GUARDED_BY(mutex_);
  int32_t frameCount_ GUARDED_BY(mutex_);
  std::optional<int32_t> refusedSize_ GUARDED_BY(mutex_);  // the last size refused, logged once
  int32_t poolsMade_ GUARDED_BY(mutex_) = 0;
  PoolChanged poolChanged_ GUARDED_BY(mutex_);
};
