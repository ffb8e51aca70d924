// A bounded byte queue of MPEG-TS between the muxer and the SRT send loop: the muxer
// pushes, the send loop waits for whole 188-byte packets and takes at most seven.
// When full, the oldest packets are dropped (and counted) so the live edge survives.
// Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/Mutex.h"

class TSPacketRing {
 public:
  static constexpr size_t kTSPacketBytes = 188;
  static constexpr size_t kMaxChunkBytes = 1316;

  explicit TSPacketRing(size_t capacityBytes);

  // Bytes of one send for `available` unsent bytes: whole packets, at most seven.
  static size_t chunkBytes(size_t available);
  // Bytes to drop from the front so that `incoming` more fit in `capacity`, in whole
  // packets; everything queued when even that is not enough.
  static size_t overflowDropBytes(size_t queued, size_t incoming, size_t capacity);

  void push(const uint8_t* data, size_t size);
  // Waits until a whole packet is queued or the ring is closed; answers the next chunk,
  // empty once closed.
  std::vector<uint8_t> waitChunk();
  // Refuses further pushes; the waiter still gets what is queued, then an empty chunk.
  void finish();
  // Wakes the waiter for good; what is queued is dropped.
  void close();
  size_t queuedBytes() const;
  uint64_t droppedBytes() const;

 private:
  const size_t capacity_;
  mutable Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<uint8_t> bytes_ GUARDED_BY(mutex_);
  uint64_t dropped_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
};
