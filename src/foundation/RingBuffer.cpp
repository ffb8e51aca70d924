/*
 * Keeps one block of capacity × unitSize bytes, tracked by a head index, a tail index and a queued
 * count. putData writes at the tail and getData reads at the head, each in at most two memcpy runs
 * around the wrap. Because the capacity is a power of two, indices wrap with a mask. queued_ tells
 * full from empty when head equals tail.
 */
#include "foundation/RingBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Log.h"

namespace {

constexpr int kTransferUnitSize = 4;

// Zero and negative values fail at once. For 8, 8 & 7 is 0, so it passes; for 6, 6 & 5 is 4, so it
// fails.
bool isPowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

std::unique_ptr<RingBuffer> RingBuffer::createWithCapacity(int capacity, int unitSize) {
  if (!isPowerOfTwo(capacity)) {
    HXLogError("Ring buffer not initialized with capacity of 2^x: {}", capacity);
    return nullptr;
  }
  uint8_t* storage = nullptr;
  // Checks that the multiplication cannot overflow before doing it. A unit size of 0 or less
  // leaves storage null, which takes the error path.
  if (unitSize > 0 &&
      static_cast<size_t>(capacity) <= std::numeric_limits<size_t>::max() / static_cast<size_t>(unitSize)) {
    storage = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity) * static_cast<size_t>(unitSize)));
  }
  if (storage == nullptr) {
    HXLogError("Unable to allocate audio ring buffer");
    return nullptr;
  }
  return std::unique_ptr<RingBuffer>(new RingBuffer(capacity, unitSize, storage));
}

RingBuffer::RingBuffer(int capacity, int unitSize, uint8_t* storage)
    : capacity_(capacity), unitSize_(unitSize), storage_(storage) {}

RingBuffer::~RingBuffer() { std::free(storage_); }

bool RingBuffer::putData(const void* data, int numUnits) {
  // Every refusal comes before any copy, so a refused call leaves the ring unchanged.
  if (unitSize_ != kTransferUnitSize || numUnits < 0 || numUnits > capacity_ - queued_) return false;
  // Zero units succeed even when data is null.
  if (numUnits == 0) return true;
  if (data == nullptr) return false;
  const auto* src = static_cast<const uint8_t*>(data);
  // At most two runs: up to the end of the storage, then from its start.
  const int firstRun = std::min(numUnits, capacity_ - tail_);
  std::memcpy(storage_ + static_cast<size_t>(tail_) * kTransferUnitSize, src,
              static_cast<size_t>(firstRun) * kTransferUnitSize);
  // When nothing wraps, this copies 0 bytes.
  std::memcpy(storage_, src + static_cast<size_t>(firstRun) * kTransferUnitSize,
              static_cast<size_t>(numUnits - firstRun) * kTransferUnitSize);
  tail_ = (tail_ + numUnits) & (capacity_ - 1);
  queued_ += numUnits;
  return true;
}

bool RingBuffer::getData(void* data, int numUnits) {
  if (unitSize_ != kTransferUnitSize || numUnits < 0 || numUnits > queued_) return false;
  if (numUnits == 0) return true;
  if (data == nullptr) return false;
  auto* dst = static_cast<uint8_t*>(data);
  // Reads mirror the writes: with head 7 and 3 units, slot 7 comes first, then slots 0–1, and the
  // head becomes 2.
  const int firstRun = std::min(numUnits, capacity_ - head_);
  std::memcpy(dst, storage_ + static_cast<size_t>(head_) * kTransferUnitSize,
              static_cast<size_t>(firstRun) * kTransferUnitSize);
  std::memcpy(dst + static_cast<size_t>(firstRun) * kTransferUnitSize, storage_,
              static_cast<size_t>(numUnits - firstRun) * kTransferUnitSize);
  head_ = (head_ + numUnits) & (capacity_ - 1);
  queued_ -= numUnits;
  return true;
}

// Drops the queued units by resetting the indices; the stored bytes are left as they are.
void RingBuffer::flush() {
  head_ = 0;
  tail_ = 0;
  queued_ = 0;
}
