// A power-of-two ring of fixed-size units that the audio resampler uses to keep
// samples between calls. Not shared: one resampler owns it and uses it from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class RingBuffer {
 public:
  // Capacity in units (a power of two, 1 included) and unit size in bytes; nullptr,
  // with an error logged, for any other capacity or when the storage cannot be had.
  static std::unique_ptr<RingBuffer> createWithCapacity(int capacity, int unitSize);
  ~RingBuffer();

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Appends `numUnits` 4-byte units at the tail. Overflow rule: refuse — when they do
  // not all fit, nothing is stored and the answer is false. Only for a unit size of 4.
  bool putData(const void* data, int numUnits);
  // Takes `numUnits` units from the head; false, leaving the ring as it was, when
  // fewer are queued. Only for a unit size of 4.
  bool getData(void* data, int numUnits);

  int queuedUnits() const { return queued_; }
  int capacity() const { return capacity_; }
  int unitSize() const { return unitSize_; }
  void flush();
  // The storage itself (capacity × unit size bytes).
  void* bufferHead() { return storage_; }

 private:
  RingBuffer(int capacity, int unitSize, uint8_t* storage);

  const int capacity_;
  const int unitSize_;
  uint8_t* const storage_;
  int head_ = 0;
  int tail_ = 0;
  int queued_ = 0;
};
