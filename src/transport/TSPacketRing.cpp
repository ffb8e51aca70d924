/*
 * A bounded byte queue under one mutex: push trims whole packets from the front to make room,
 * waitChunk hands out up to seven whole packets at a time, and finish or close end the wait.
 */
#include "transport/TSPacketRing.h"

#include <algorithm>

#include "platform/Log.h"

// Rounded down to whole packets, never below one: 1000 gives 940 (five packets), 100 gives 188.
TSPacketRing::TSPacketRing(size_t capacityBytes)
    : capacity_(std::max(capacityBytes / kTSPacketBytes, size_t{1}) * kTSPacketBytes) {}

size_t TSPacketRing::chunkBytes(size_t available) {
  // For 2000 available bytes: min(1880, 1316) = 1316; for 500: 376; for fewer than 188: 0.
  return std::min(available / kTSPacketBytes * kTSPacketBytes, kMaxChunkBytes);
}

size_t TSPacketRing::overflowDropBytes(size_t queued, size_t incoming, size_t capacity) {
  if (queued + incoming <= capacity) return 0;
  const size_t excess = queued + incoming - capacity;
  // Rounded up to whole packets: 900 queued plus 200 incoming over a capacity of 940 is 160 too
  // many, so 188 go; at most what is queued.
  const size_t drop = (excess + kTSPacketBytes - 1) / kTSPacketBytes * kTSPacketBytes;
  return std::min(drop, queued);
}

void TSPacketRing::push(const uint8_t* data, size_t size) {
  {
    MutexLock lock(mutex_);
    if (closed_ || finished_) return;
    const size_t drop = overflowDropBytes(bytes_.size(), size, capacity_);
    if (drop > 0) {
      // Logged only while nothing has been dropped yet, so a lasting overflow logs once.
      if (dropped_ == 0) HXLogError("SRT send queue full: dropping the oldest transport packets");
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
      dropped_ += drop;
    }
    // A chunk larger than the whole ring keeps its newest part.
    const size_t keep = std::min(size, capacity_);
    dropped_ += size - keep;
    bytes_.insert(bytes_.end(), data + (size - keep), data + size);
  }
  ready_.notify_one();
}

std::vector<uint8_t> TSPacketRing::waitChunk() {
  UniqueLock lock(mutex_);
  ready_.wait(lock, [&]() REQUIRES(mutex_) { return closed_ || finished_ || bytes_.size() >= kTSPacketBytes; });
  // Once closed the answer is empty even with bytes queued; once finished, whole packets still
  // come out, but a trailing partial packet never does.
  if (closed_ || bytes_.size() < kTSPacketBytes) return {};
  const size_t n = chunkBytes(bytes_.size());
  std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void TSPacketRing::finish() {
  {
    MutexLock lock(mutex_);
    finished_ = true;
  }
  ready_.notify_all();
}

void TSPacketRing::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

size_t TSPacketRing::queuedBytes() const {
  MutexLock lock(mutex_);
  return bytes_.size();
}

uint64_t TSPacketRing::droppedBytes() const {
  MutexLock lock(mutex_);
  return dropped_;
}
